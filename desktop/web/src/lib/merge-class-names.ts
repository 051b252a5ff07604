// Joins class names: texts, lists and maps of class name to flag are flattened, empty values are
// skipped, and of two utility classes that set the same property the later one wins ("px-2 px-4"
// gives "px-4").
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export type { ClassValue };

export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
