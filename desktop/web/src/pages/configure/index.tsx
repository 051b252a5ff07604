// The script of the route "/configure".
export { ConfigurePage as component } from "./ConfigurePage";
