import { expect, it } from "vitest";
import { hostedAddressProblem, INSECURE_ADDRESS, INVALID_ADDRESS } from "./hosted-address";

it.each([
  ["https://api.corvane.app", null],
  ["https://10.0.0.5:8443", null],
  ["http://127.0.0.1:8123", null],
  ["http://localhost:8123", null],
  ["http://LOCALHOST", null],
  ["http://[::1]:8123", null],
  ["http://api.corvane.app", INSECURE_ADDRESS],
  ["http://192.168.1.10:8123", INSECURE_ADDRESS],
  ["http://127.0.0.1.evil.example", INSECURE_ADDRESS],
  ["http://localhost.evil.example", INSECURE_ADDRESS],
  ["ftp://api.corvane.app", INSECURE_ADDRESS],
  ["javascript:alert(1)", INSECURE_ADDRESS],
  ["api.corvane.app", INVALID_ADDRESS],
  ["", INVALID_ADDRESS],
])("%j: %s", (address, problem) => {
  expect(hostedAddressProblem(address)).toBe(problem);
});
