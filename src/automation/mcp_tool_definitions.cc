// The tool list that tools/list answers. Schemas describe the arguments for
// clients; the tools check what they read themselves.
#include "automation/mcp_tools.h"

namespace vexlo {
namespace {

// Builds the smallest schema fragment, a type with a description; both views are copied into owned
// strings because the Json keeps its own text.
Json typed(std::string_view type, std::string_view description) {
  return Json{{"type", std::string(type)}, {"description", std::string(description)}};
}

// Window, process, restore and cursor are always offered; monitor and region are added only when
// the user allows the desktop, so a client without that permission never sees them in the schema.
// A region needs all four of x, y, width and height, takes no other keys, and has width and height
// of at least 1.
Json target_properties(bool allow_desktop) {
  Json properties = Json::object();
  properties["window"] = typed("string", "The window's exact title, as list_windows shows it.");
  properties["process"] =
      typed("string", "The executable that owns it (notepad.exe), to tell windows with the same title apart.");
  properties["restore"] = typed(
      "boolean", "If the window is minimized, show it without taking focus for the capture, then minimize it again.");
  properties["cursor"] = typed("boolean", "Include the mouse pointer.");
  if (allow_desktop) {
    Json monitor = typed("integer", "A whole monitor, by its index in list_windows' monitors.");
    monitor["minimum"] = 0;
    properties["monitor"] = std::move(monitor);

    Json region = typed("object", "A rectangle of the desktop in physical pixels.");
    region["properties"] = Json{
        {"x", Json{{"type", "integer"}}},
        {"y", Json{{"type", "integer"}}},
        {"width", Json{{"type", "integer"}, {"minimum", 1}}},
        {"height", Json{{"type", "integer"}, {"minimum", 1}}},
    };
    region["required"] = Json::array({"x", "y", "width", "height"});
    region["additionalProperties"] = false;
    properties["region"] = std::move(region);
  }
  return properties;
}

// A null `required` leaves the "required" key out entirely, which is how list_windows declares
// that none of its arguments is needed; every schema built here refuses keys it does not list.
Json object_schema(Json properties, const Json* required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (required) schema["required"] = *required;
  schema["additionalProperties"] = false;
  return schema;
}

// Assembles one entry of the tools/list answer in the order name, title, description, inputSchema,
// annotations.
Json tool(std::string_view name, std::string_view title, std::string_view description, Json input_schema,
          Json annotations) {
  Json object = Json::object();
  object["name"] = std::string(name);
  object["title"] = std::string(title);
  object["description"] = std::string(description);
  object["inputSchema"] = std::move(input_schema);
  object["annotations"] = std::move(annotations);
  return object;
}

// What capture, record_start and record_stop promise a client.
Json writing_annotations() {
  // These tools write files, so they are not read-only, but they are also not destructive and they
  // touch nothing outside this machine.
  return Json{{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}};
}

}  // namespace

// An empty config counts as no desktop permission. With permission, no target key is required,
// because monitor or region can stand in for window; without it, "window" is required.
Json tool_definitions(McpServer& server) {
  const bool allow_desktop = server.config && server.config().automation_allow_desktop;
  const Json target_required = allow_desktop ? Json::array() : Json::array({"window"});

  Json list_properties = Json::object();
  list_properties["title_contains"] = typed("string", "Only windows whose title contains this, ignoring case.");
  list_properties["process"] = typed("string", "Only windows of this executable.");

  Json capture_properties = target_properties(allow_desktop);
  capture_properties["out"] =
      typed("string", "Where to write the PNG (absolute path ending in .png). Default: Vexlo's folder.");
  Json delay = typed("integer", "Wait this long before capturing.");
  // Zero means capture at once; negative delays are outside the schema.
  delay["minimum"] = 0;
  capture_properties["delay_ms"] = std::move(delay);

  Json record_properties = target_properties(allow_desktop);
  record_properties["out"] =
      typed("string", "Where to write the MP4 (absolute path ending in .mp4). Default: Vexlo's folder.");
  // The 1 to 60 range matches the check read_record_args makes before it accepts "fps".
  Json fps = typed("integer", "Frames per second, default 30.");
  fps["minimum"] = 1;
  fps["maximum"] = 60;
  record_properties["fps"] = std::move(fps);
  Json max_seconds = typed("number", "Stop by itself after this long.");
  // An exclusive minimum of 0 mirrors read_record_args, which refuses 0 as well as negative
  // values.
  max_seconds["exclusiveMinimum"] = 0;
  record_properties["max_seconds"] = std::move(max_seconds);

  Json stop_properties = Json::object();
  stop_properties["id"] = typed("string", "The id record_start returned.");
  const Json stop_required = Json::array({"id"});

  // The wording changes with the permission so that a client is not told about monitors or regions
  // it cannot use.
  const std::string_view capture_description =
      allow_desktop ? "Screenshot one window (by exact title), a monitor or a region, to a PNG. Returns the file's "
                      "path and a preview image."
                    : "Screenshot one window, by its exact title, to a PNG. Returns the file's path and a preview "
                      "image.";

  Json tools = Json::array();
  tools.push_back(tool("list_windows", "List windows",
                       "The top-level windows on this desktop (title, process, pid, position, monitor, minimized) "
                       "and the monitors.",
                       object_schema(std::move(list_properties), nullptr),
                       Json{{"readOnlyHint", true}, {"openWorldHint", false}}));
  tools.push_back(tool("capture", "Capture a window", capture_description,
                       object_schema(std::move(capture_properties), &target_required), writing_annotations()));
  tools.push_back(tool("record_start", "Start recording",
                       "Start recording a window (or, when allowed, a monitor or region) to an MP4. Returns an id "
                       "for record_stop once the first frame is in.",
                       object_schema(std::move(record_properties), &target_required), writing_annotations()));
  tools.push_back(tool("record_stop", "Stop recording",
                       "Stop a recording started with record_start and finish its file.",
                       object_schema(std::move(stop_properties), &stop_required), writing_annotations()));
  // The array keeps the order list_windows, capture, record_start, record_stop.
  return tools;
}

}  // namespace vexlo
