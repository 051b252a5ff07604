// Narrows a JSON value to the entries that mention a search term.
//
// `narrowJson(value, term)`: with an empty term the value itself. Otherwise, with t the term in
// lower case: a value that is not a container stays as it is; a container becomes a new container
// of its kind holding, in order, each entry whose key or whose compact JSON text contains t
// (compared in lower case), a kept container value being narrowed in turn. A container that keeps
// no entry narrows to undefined. The keys of a list are its positions in decimal, and a narrowed
// list keeps each survivor at its old position (the dropped positions before it are holes).
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export function isContainer(value: unknown): value is JsonValue[] | Record<string, JsonValue> {
  return typeof value === "object" && value !== null;
}

function mentions(key: string, value: unknown, term: string): boolean {
  if (key.toLowerCase().includes(term)) return true;
  const text = JSON.stringify(value);
  return text !== undefined && text.toLowerCase().includes(term);
}

function narrowEntry(value: unknown, term: string): unknown {
  return isContainer(value) ? narrowContainer(value, term) : value;
}

function narrowContainer(value: object, term: string): unknown {
  if (Array.isArray(value)) {
    const kept: unknown[] = [];
    let any = false;
    value.forEach((element, position) => {
      if (!mentions(String(position), element, term)) return;
      kept[position] = narrowEntry(element, term);
      any = true;
    });
    return any ? kept : undefined;
  }
  const kept: Record<string, unknown> = {};
  let any = false;
  for (const [key, element] of Object.entries(value)) {
    if (!mentions(key, element, term)) continue;
    kept[key] = narrowEntry(element, term);
    any = true;
  }
  return any ? kept : undefined;
}

export function narrowJson(value: unknown, term: string): unknown {
  if (term === "") return value;
  return narrowEntry(value, term.toLowerCase());
}
