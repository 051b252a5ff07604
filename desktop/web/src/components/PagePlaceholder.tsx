// A page that is not built yet: its title, a line that says so, and a way back to the dashboard.
import { Link } from "@tanstack/react-router";
import { Button } from "./ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "./ui/card";

export function PagePlaceholder({ title }: { title: string }) {
  return (
    <div className="container py-8">
      <Card className="mx-auto max-w-xl">
        <CardHeader>
          <CardTitle>{title}</CardTitle>
          <CardDescription>This page is not built yet.</CardDescription>
          <Button asChild variant="outline" size="sm" className="w-fit">
            <Link to="/">Back to the dashboard</Link>
          </Button>
        </CardHeader>
      </Card>
    </div>
  );
}
