// The front end's one shared control-API client, made when the main script loads, with the address
// of this page (the shell's inside the desktop shell, see api-address.ts).
import { pageApiAddress } from "./api-address";
import { ControlApiClient } from "./control-api-client";

export const controlApi = new ControlApiClient(pageApiAddress(globalThis.location?.href ?? ""));
