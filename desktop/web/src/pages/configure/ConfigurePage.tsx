// The sync configuration page. For now a stand-in that names the page; the sign-in and the sync
// service's settings replace it.
import { PagePlaceholder } from "../../components/PagePlaceholder";

export function ConfigurePage() {
  return <PagePlaceholder title="Sync Configuration" />;
}
