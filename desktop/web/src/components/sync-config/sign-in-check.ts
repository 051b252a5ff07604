// The sign-in form's check of its two fields. The e-mail must be text without blanks or at signs, an
// at sign, and a domain without blanks or at signs that holds a dot neither first nor last; it is
// checked as typed, so a leading or trailing blank fails. The password only has to be non-empty (a
// blank is content).
export interface SignInErrors {
  email?: string;
  password?: string;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function checkSignIn(email: string, password: string): SignInErrors {
  const errors: SignInErrors = {};
  if (email.trim() === "") errors.email = "Email is required";
  else if (!EMAIL.test(email)) errors.email = "Please enter a valid email address";
  if (password === "") errors.password = "Password is required";
  return errors;
}
