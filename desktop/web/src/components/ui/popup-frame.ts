// What the popups that hide the rest of the page (the select's list, the dropdown menu) share.
//
// `popupContainer()`: where their content is put, the page's main landmark (the whole body where
// there is none), so that an open popup stays inside the page's landmarks and the main one stays
// exposed around it.
//
// `holdInert()`: while a popup is open, everything its primitive hides from assistive technology
// (marked with aria-hidden and the hiding library's marker) is made inert as well, so that nothing
// hidden can take the focus. The returned function gives that back, and must run before the focus
// returns to the popup's trigger (that is, when the popup starts to close).
const HIDDEN = '[data-aria-hidden="true"]';

export function popupContainer(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.querySelector("main");
}

export function holdInert(): () => void {
  const made = new Set<Element>();
  const apply = () => {
    for (const element of document.querySelectorAll(HIDDEN)) {
      if (element.hasAttribute("inert")) continue;
      element.setAttribute("inert", "");
      made.add(element);
    }
  };
  apply();
  const observer = new MutationObserver(apply);
  observer.observe(document.body, { attributes: true, attributeFilter: ["data-aria-hidden"], subtree: true });
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    observer.disconnect();
    for (const element of made) element.removeAttribute("inert");
  };
}
