// @vitest-environment happy-dom
import { cleanup, render } from "@testing-library/react";
import { AlertTriangle, Clock, EllipsisVertical, Heart, Loader2, Network, RefreshCw, Server, type LucideIcon } from "lucide-react";
import { afterEach, expect, it } from "vitest";
import { lightIcon } from "./light-icon";

afterEach(cleanup);

const drawn = (element: React.ReactElement) => {
  const { container } = render(element);
  const html = container.innerHTML;
  cleanup();
  return html;
};

// Every icon the cards draw, plain, with class names (one of them lucide's own again, one empty
// between spaces), and with an alias of its name.
it.each<[string, LucideIcon, string | undefined]>([
  ["Network", Network, undefined],
  ["Heart with a colour", Heart, "text-green-600"],
  ["Clock", Clock, "size-3.5"],
  ["Server with its own class again", Server, "lucide  size-3"],
  ["EllipsisVertical, which has an alias", EllipsisVertical, undefined],
  ["Loader2 spinning", Loader2, "animate-spin text-cyan-600"],
  ["RefreshCw", RefreshCw, "size-3.5"],
  ["AlertTriangle", AlertTriangle, "size-3.5"],
])("%s draws as lucide draws it", (_, Icon, className) => {
  const Light = lightIcon(Icon);
  const own = drawn(<Icon className={className} />);
  expect(own).toContain("<svg");
  expect(drawn(<Light className={className} />)).toBe(own);
});
