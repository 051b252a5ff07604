// Icons that a page draws hundreds of times (the details row of every service card) as a reference
// to one shared drawing: `spriteIcon(name, Icon)` gives a function that makes an <svg> holding a
// single <use> of the icon's symbol, two elements instead of the icon's svg and its every path. The
// symbols live in one hidden <svg> at the end of the document, each made by the icon component
// itself the first time an icon of its name is drawn, before the browser paints that drawing.
//
// The icon looks as the icon component draws it: the same classes on the outer <svg> (so size and
// colour rules that match the icon's element apply), its strokes in the colour of the text around
// it. The outer <svg> is hidden from assistive technology, as the icon component's own is.
//
// Thread rules: the page's main thread only (it uses the document).
import type { ComponentType, ReactElement } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";

type IconComponent = ComponentType<{ className?: string }>;

const SVG = "http://www.w3.org/2000/svg";
const symbols = new Map<string, IconComponent>();
let sheet: { element: SVGSVGElement; root: Root } | null = null;
let pending = false;

const symbolId = (name: string) => `sprite-icon-${name}`;

// Draws every icon asked for so far into the hidden sheet, made (or put back, when a test emptied
// the document) on first need.
function drawSheet() {
  pending = false;
  if (!sheet) {
    const element = document.createElementNS(SVG, "svg");
    element.setAttribute("aria-hidden", "true");
    element.setAttribute("width", "0");
    element.setAttribute("height", "0");
    element.style.position = "absolute";
    element.style.overflow = "hidden";
    sheet = { element, root: createRoot(element) };
  }
  if (!sheet.element.isConnected) document.body.append(sheet.element);
  const { root } = sheet;
  const all = [...symbols];
  flushSync(() =>
    root.render(
      all.map(([name, Icon]) => (
        <symbol key={name} id={symbolId(name)} viewBox="0 0 24 24">
          <Icon />
        </symbol>
      )),
    ),
  );
}

// Asks for the symbol of `name`: drawn in a microtask, so after the drawing that asked and before
// the browser paints it. Safe to call while React draws.
function want(name: string, Icon: IconComponent) {
  if (symbols.get(name) === Icon && sheet?.element.isConnected) return;
  symbols.set(name, Icon);
  if (pending) return;
  pending = true;
  queueMicrotask(drawSheet);
}

// The icon's element itself, not a component of its own: a list of hundreds of cards makes no part
// for each of its icons.
export function spriteIcon(name: string, Icon: IconComponent): (className?: string) => ReactElement {
  const kebab = name.replace(/([a-z0-9])([A-Z])/g, "$1-$2").toLowerCase();
  const own = `lucide lucide-${kebab}`;
  const href = `#${symbolId(kebab)}`;
  return (className) => {
    want(kebab, Icon);
    return (
      <svg className={className ? `${own} ${className}` : own} width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
        <use href={href} />
      </svg>
    );
  };
}
