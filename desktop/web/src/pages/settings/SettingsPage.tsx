// The settings page. For now a stand-in that names the page; the manifest address, the
// orchestrator's controls and the resets replace it.
import { Link } from "@tanstack/react-router";
import { Button } from "../../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";

export function SettingsPage() {
  return (
    <div className="container py-8">
      <Card className="mx-auto max-w-xl">
        <CardHeader>
          <CardTitle>Settings</CardTitle>
          <CardDescription>This page is not built yet.</CardDescription>
          <Button asChild variant="outline" size="sm" className="w-fit">
            <Link to="/">Back to the dashboard</Link>
          </Button>
        </CardHeader>
      </Card>
    </div>
  );
}
