// appStore: the front end's one state store. Pages read single fields (`appStore((s) => s.services)`)
// and call its actions; every control-API call of the front end is one of its actions.
import { create } from "zustand";
import { controlApi } from "../api/control-api";
import type { ControlApiClient } from "../api/control-api-client";
import type { AppState } from "./app-state";
import { initialAppData } from "./app-state";
import { connectionActions } from "./connection-actions";
import { dataActions } from "./data-actions";
import { replidActions } from "./replid-actions";

export function createAppStore(client: ControlApiClient) {
  return create<AppState>()((set, get) => ({
    ...initialAppData,
    ...connectionActions(set, get, client),
    ...dataActions(set, get, client),
    ...replidActions(set, get),
  }));
}

export const appStore = createAppStore(controlApi);
