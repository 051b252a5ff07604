// True from the first time `open` is true: a dialog that was never opened need not be made, and
// once made it stays, so its closing (focus given back, closing motion) runs as usual.
import { useState } from "react";

export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}
