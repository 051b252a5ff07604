// `lightIcon(Icon)` gives a lucide icon as a component that draws the very same SVG (element,
// attributes, class names, shapes) with less work: the icon's drawing is read from lucide once, its
// shapes are made once as elements shared by every use, and each use only sets its class names.
// For icons drawn many times over in a list (the details of every service card). It takes a
// `className` only: an icon with a title or other properties stays lucide's own.
import type { LucideIcon, LucideIconNode } from "lucide-react";
import { createElement, memo, type ReactElement } from "react";

interface IconData {
  name: string;
  node: LucideIconNode[];
  aliases?: (string | { name: string })[];
}

// A lucide icon component renders an `Icon` element that carries the icon's data; rendering it is
// a plain call (no hooks), so it can be asked outside of a drawing.
function iconData(icon: LucideIcon): IconData {
  const render = (icon as unknown as { render: (props: object, ref: null) => ReactElement<{ icon: IconData }> }).render;
  return render({}, null).props.icon;
}

function shapes(nodes: readonly LucideIconNode[]): ReactElement[] {
  return nodes.map(([tag, attributes, children], index) =>
    createElement(tag, { key: index, ...attributes }, ...(children ? shapes(children) : [])),
  );
}

const svgAttributes = {
  xmlns: "http://www.w3.org/2000/svg",
  width: 24,
  height: 24,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 2,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

export function lightIcon(icon: LucideIcon) {
  const data = iconData(icon);
  const aliases = (data.aliases ?? []).flatMap((alias) => (typeof alias === "string" && alias.trim() !== "" ? [`lucide-${alias}`] : []));
  const base = ["lucide", `lucide-${data.name}`, ...aliases];
  const drawn = shapes(data.node);
  const Light = memo(function LightIcon({ className }: { className?: string }) {
    const names = className ? [...base, ...className.split(" ")] : base;
    const classes = names.filter((name, index) => name.trim() !== "" && names.indexOf(name) === index).join(" ");
    return (
      <svg {...svgAttributes} className={classes} aria-hidden="true">
        {drawn}
      </svg>
    );
  });
  Light.displayName = icon.displayName;
  return Light;
}
