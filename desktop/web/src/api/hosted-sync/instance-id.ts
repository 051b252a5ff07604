// A device's instance id: 21 characters of the 64 URL-safe ones, each chosen by the lowest six bits
// of one byte from the platform's cryptographically secure random source, so every character is
// drawn uniformly and independently.
const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
export const INSTANCE_ID_LENGTH = 21;

export function generateInstanceId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(INSTANCE_ID_LENGTH));
  let id = "";
  for (const byte of bytes) id += ALPHABET[byte & 63];
  return id;
}
