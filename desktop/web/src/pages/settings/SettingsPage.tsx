// The page of the route "/settings": the settings view, whose back button leads to the dashboard.
import { useNavigate } from "@tanstack/react-router";
import { Settings } from "./Settings";

export function SettingsPage() {
  const navigate = useNavigate();
  return <Settings onBack={() => void navigate({ to: "/" })} />;
}
