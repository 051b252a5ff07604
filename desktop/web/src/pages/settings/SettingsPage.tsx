// The settings page. For now a stand-in that names the page; the manifest address, the
// orchestrator's controls and the resets replace it.
import { PagePlaceholder } from "../../components/PagePlaceholder";

export function SettingsPage() {
  return <PagePlaceholder title="Settings" />;
}
