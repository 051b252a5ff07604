// The sync configuration page. For now a stand-in that names the page; the sign-in and the sync
// service's settings replace it.
import { Link } from "@tanstack/react-router";
import { Button } from "../../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";

export function ConfigurePage() {
  return (
    <div className="container py-8">
      <Card className="mx-auto max-w-xl">
        <CardHeader>
          <CardTitle>Sync Configuration</CardTitle>
          <CardDescription>This page is not built yet.</CardDescription>
          <Button asChild variant="outline" size="sm" className="w-fit">
            <Link to="/">Back to the dashboard</Link>
          </Button>
        </CardHeader>
      </Card>
    </div>
  );
}
