// The front end's one shared control-API client, made when the main script loads.
import { resolveApiUrl } from "./api-url";
import { ControlApiClient } from "./control-api-client";

export const controlApi = new ControlApiClient(resolveApiUrl(globalThis.location?.href ?? ""));
