// A part that costs more to make than the element it wraps (a menu, a tooltip), made only when the
// user first reaches for that element. `Armed` draws its one child element bare, with `idle` props
// (what the part would give it while closed), until the pointer enters or moves over it, it takes
// the focus, or a pointer or key is pressed on it; then it draws `real(child)` in its place for
// good and gives that first event again to the new element (an entering pointer as a move, the
// focus as the focus itself), so that a press opens the menu and a rest or a focus opens the
// tooltip as if the part had been there all along. A list of hundreds of cards thus makes none of
// their menus and tooltips until one is used.
//
// A part that a press does not open (a tooltip, `opensOnPress` false) lets a press through to the
// bare element, the focus it gives included, and is made once its click has been handled: the
// element is not replaced in the middle of a tap, whose click would then be lost. A touch's
// pointer arms nothing before its press.
//
// The child must be one element that passes on its props and its ref (`Slot` merges both).
import { Slot } from "@radix-ui/react-slot";
import { type KeyboardEvent, type PointerEvent as ReactPointerEvent, type ReactElement, type ReactNode, type SyntheticEvent, useLayoutEffect, useRef, useState } from "react";

// How the first event is given again once the part is made, or null before it is.
type Replay = { focus: boolean; event: () => Event | null; original: Event } | null;

function pointerReplay(event: ReactPointerEvent): () => Event {
  const { button, buttons, ctrlKey, metaKey, shiftKey, altKey, pointerType, pointerId, isPrimary, clientX, clientY } = event;
  const type = event.type === "pointerdown" ? "pointerdown" : "pointermove";
  const init = { bubbles: true, cancelable: true, button, buttons, ctrlKey, metaKey, shiftKey, altKey, pointerType, pointerId, isPrimary, clientX, clientY };
  return () => new PointerEvent(type, init);
}

function keyReplay(event: KeyboardEvent): () => Event {
  const { key, code, ctrlKey, metaKey, shiftKey, altKey, repeat } = event;
  return () => new globalThis.KeyboardEvent("keydown", { bubbles: true, cancelable: true, key, code, ctrlKey, metaKey, shiftKey, altKey, repeat });
}

interface Props {
  children: ReactElement;
  real: (child: ReactElement) => ReactNode;
  idle?: Record<string, unknown>;
  opensOnPress?: boolean;
}

const nothing = () => () => null;

export function Armed({ children, real, idle, opensOnPress = true }: Props) {
  const [replay, setReplay] = useState<Replay>(null);
  const target = useRef<HTMLElement>(null);
  const replayed = useRef(false);
  // A press on the bare element is under way (only for a part that a press does not open).
  const pressed = useRef(false);

  useLayoutEffect(() => {
    if (!replay || replayed.current) return;
    replayed.current = true;
    const element = target.current;
    if (!element) return;
    if (replay.focus) element.focus();
    const event = replay.event();
    // The first event's own default (a key's click, a press's focus) is kept from the bare
    // element when the made part kept it from its element.
    if (event && !element.dispatchEvent(event)) replay.original.preventDefault();
  }, [replay]);

  if (replay) return real(<Slot ref={target}>{children}</Slot>);
  const arm = (next: (event: never) => (() => Event | null), focus = false) => (event: SyntheticEvent) => {
    if (replay) return;
    setReplay({ focus, event: next(event as never), original: event.nativeEvent });
  };
  const hover = arm(pointerReplay);
  const pointed = (event: ReactPointerEvent) => event.pointerType !== "touch" && hover(event);
  const focused = arm(nothing, true);
  return (
    <Slot
      {...idle}
      onPointerEnter={pointed}
      onPointerMove={pointed}
      onPointerDown={opensOnPress ? arm(pointerReplay) : () => (pressed.current = true)}
      onKeyDown={arm(keyReplay)}
      onFocus={(event: SyntheticEvent) => !pressed.current && focused(event)}
      onBlur={() => (pressed.current = false)}
      onClick={opensOnPress ? undefined : arm(nothing)}
    >
      {children}
    </Slot>
  );
}
