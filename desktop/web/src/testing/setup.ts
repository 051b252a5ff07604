// Every test file: what a test waits for (findBy…, waitFor) may take seconds on a busy machine
// (two suites at once), so the wait is generous; a passing test does not wait longer for it.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
