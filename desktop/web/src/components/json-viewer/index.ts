export { JsonNode, type JsonNodeProps } from "./JsonNode";
export { JsonViewer, type JsonViewerProps } from "./JsonViewer";
export { narrowJson, type JsonValue } from "./narrow-json";
