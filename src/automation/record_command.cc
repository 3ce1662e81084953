#include "automation/record_command.h"

#include <chrono>
#include <cmath>
#include <type_traits>

#include "automation/capture_command.h"
#include "automation/commands.h"
#include "automation/resolve.h"
#include "automation/run.h"
#include "json_text.h"
#include "paths.h"
#include "platform/process.h"
#include "record/recordings_to_finish.h"

namespace vexlo {
namespace {

// How long `record --stop` waits for the recording to finish its file.
constexpr std::chrono::seconds kStopTimeout{60};

bool contains(const MonitorInfo& m, const Rect& r) {
  return int64_t{m.x} <= r.x && int64_t{m.y} <= r.y && int64_t{r.x} + r.width <= int64_t{m.x} + m.width &&
         int64_t{r.y} + r.height <= int64_t{m.y} + m.height;
}

// What the recorder captures for a resolved target; a region needs one
// monitor that holds all of it.
CliResult<RecordSource> record_source(Platform& platform, const CaptureTarget& target) {
  return std::visit(
      [&](const auto& t) -> CliResult<RecordSource> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CaptureTarget::Window>) {
          return RecordSource{RecordSource::Window{t.window}};
        } else if constexpr (std::is_same_v<T, CaptureTarget::Monitor>) {
          return RecordSource{RecordSource::Monitor{t.monitor}};
        } else {
          auto monitors = platform.monitors();
          if (!monitors) return fail(std::move(monitors).error());
          for (const MonitorInfo& m : *monitors) {
            if (contains(m, t.rect)) return RecordSource{RecordSource::Region{m, t.rect}};
          }
          return fail(CliError("a recorded region has to lie on one monitor", kExitRefused));
        }
      },
      target.value);
}

}  // namespace

CliResult<RecordSummary> cmd_record(Platform& platform, const RecordArgs& args, const std::string& id,
                                    const StopCheck& stop, const StartedNotifier& started, Pacer& pacer) {
  auto target = resolve_target(platform, args.target, args.allow_desktop, args.restore);
  if (!target) return fail(std::move(target).error());
  auto source = record_source(platform, *target);
  if (!source) return fail(std::move(source).error());

  RecordRequest request;
  request.max_seconds = args.max_seconds;
  request.out = path_from_utf8(args.out);  // the recorder makes it absolute
  request.out_claim = args.out_claim;
  request.fps = args.fps;
  request.cursor = args.cursor;
  return record_to_file(platform, *source, *target, request, id, stop, started, pacer);
}

nlohmann::json recording_report_json(const RecordSummary& summary) {
  nlohmann::json object = capture_report_json(summary.report);
  object["frames"] = summary.frames;
  object["id"] = summary.id;
  object["seconds"] = std::round(summary.seconds * 1000.0) / 1000.0;  // half away from zero
  return object;
}

bool stop_requested(const StopEvents& events) { return recording_should_stop(stop_requested_flag, events); }

void notify_recording_started(const std::string& id, bool json, Writer& out, Writer& err) {
  if (json) {
    out.write(compact_json(nlohmann::json{{"event", "started"}, {"id", id}}) + "\n");
    out.flush();
  }
  err.write("vexlo: recording started, id " + id + "; stop it with `vexlo-cli record --stop " + id +
            "` or Ctrl+C\n");
  err.flush();
}

int32_t run_record(Platform& platform, const RecordArgs& args, Writer& out, Writer& err) {
  const std::string id = new_recording_id();
  auto created = create_stop_events(id);
  if (!created) return report_failure(err, created.error());
  StopEvents events = std::move(created).value();

  install_console_ctrl_handler();
  // Until its file is finished, the end of the session stops it and waits.
  const RecordingsToFinish::Entry finishing =
      recordings_to_finish().enter([] { stop_requested_flag.store(true); });
  // Taken before the target is resolved: the set-up counts against the
  // schedule, and the first frames catch up without pause.
  SleepUntilOffset pacer(std::chrono::steady_clock::now());

  auto summary = cmd_record(
      platform, args, id, [&events] { return stop_requested(events); },
      [&](const std::string& started_id) { notify_recording_started(started_id, args.json, out, err); }, pacer);

  int32_t code = kExitOk;
  if (!summary) {
    code = report_failure(err, summary.error());
  } else {
    out.write((args.json ? compact_json(recording_report_json(*summary)) : path_text(summary->report.path)) + "\n");
  }
  // The result is out before anyone waiting on the done event (or the
  // console-close handler) lets go of this process.
  out.flush();
  set_done_event(events);
  recording_finished_flag.store(true);
  close_stop_events(events);
  return code;
}

int32_t run_record_stop(const std::string& id, bool json, Writer& out, Writer& err) {
  if (auto stopped = request_stop(id, kStopTimeout); !stopped) return report_failure(err, stopped.error());
  if (json) out.write(compact_json(nlohmann::json{{"id", id}, {"stopped", true}}) + "\n");
  return kExitOk;
}

}  // namespace vexlo
