// The dashboard proper. For now a stand-in that lists the services by name; the status strip, the
// service cards and the sheets replace it.
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";
import { appStore } from "../../store/app-store";

interface Props {
  onSettings: () => void;
}

export function Dashboard({ onSettings }: Props) {
  const services = appStore((s) => s.services);
  return (
    <div className="container py-8">
      <Card>
        <CardHeader>
          <CardTitle>Corvane</CardTitle>
          <CardDescription>The dashboard is not built yet. Services of the manifest:</CardDescription>
        </CardHeader>
        <CardContent className="space-y-4">
          <ul className="list-inside list-disc text-sm" aria-label="Services">
            {services.map((service) => (
              <li key={service.name}>
                {service.name} ({service.status.state})
              </li>
            ))}
          </ul>
          <Button variant="outline" size="sm" onClick={onSettings}>
            Settings
          </Button>
        </CardContent>
      </Card>
    </div>
  );
}
