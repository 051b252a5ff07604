// One section of the settings page: a title row with its icon, a subtitle, and a bordered card.
import type { ReactNode } from "react";
import { Card, CardContent } from "../../components/ui/card";
import { mergeClassNames } from "../../lib/merge-class-names";

interface Props {
  icon: ReactNode;
  title: string;
  subtitle: string;
  titleClassName?: string;
  cardClassName?: string;
  children: ReactNode;
}

export function SettingsSection({ icon, title, subtitle, titleClassName, cardClassName, children }: Props) {
  return (
    <section className="flex flex-col gap-3">
      <div>
        <h2 className={mergeClassNames("flex items-center gap-2 text-xl font-semibold [&>svg]:size-5", titleClassName)}>
          {icon}
          {title}
        </h2>
        <p className="text-sm text-muted-foreground">{subtitle}</p>
      </div>
      <Card className={cardClassName}>
        <CardContent className="flex flex-col gap-4">{children}</CardContent>
      </Card>
    </section>
  );
}
