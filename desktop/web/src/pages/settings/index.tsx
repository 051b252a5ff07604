// The script of the route "/settings".
export { SettingsPage as component } from "./SettingsPage";
