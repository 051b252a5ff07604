// The script of the route "/".
export { DashboardPage as component } from "./DashboardPage";
