/*
 * Drives a scenario from start to report: start() brings the simulator up, addHost() launches
 * children against its login port and so must come after it, and joinReady() takes each one
 * through its join. Waits go through the simulator's waitFor, directly or through the waiter
 * handed to each child. Results collect in one place, since check() both stores a failure and
 * notes it. Simulator lines, notes and host events carry times from the same monotonic clock,
 * which lets transcript() merge them.
 */
#include "tests/scenario/scenario_run.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace scenario {

namespace {

// Simulator lines kept for the transcript; a run that writes more keeps the first ones.
constexpr size_t kMaxSimLines = 200000;
// The transcript shows at most this much of an event line.
constexpr size_t kMaxShownBytes = 400;
// How often a quiet watch looks.
constexpr uint32_t kWatchSliceMs = 20;
// How long the tree is left before it is asked for again.
constexpr uint32_t kTreeRetryMs = 200;

std::string shorten(std::string line) {
  if (line.size() > kMaxShownBytes)
    line = line.substr(0, kMaxShownBytes) + "...";
  return line;
}

// An event line without the fields every line has (seq, ms, mono_us), for reading.
std::string readable(const test::ChildHost::Event& e) {
  // Each field is cut through its comma: {"seq":7,"ms":12,"x":1} becomes {"ms":12,"x":1}, then
  // {"x":1}. A field with no comma after it is cut up to the closing brace, which stays.
  std::string rest = e.json;
  for (const char* key : {"\"seq\":", "\"ms\":", "\"mono_us\":"}) {
    const size_t at = rest.find(key);
    if (at == std::string::npos)
      continue;
    size_t end = rest.find(',', at);
    end = end == std::string::npos ? rest.size() - 1 : end + 1;
    rest.erase(at, end - at);
  }
  const std::string tag = "\"event\":\"" + e.name + "\"";
  const size_t at = rest.find(tag);
  // The comparison adds 1 to the erased length when a comma follows the tag. An event with no
  // other field shrinks to {} and is shown by its name alone.
  if (at != std::string::npos)
    rest.erase(at, tag.size() + (at + tag.size() < rest.size() && rest[at + tag.size()] == ','));
  std::string head = e.name;
  if (e.code)
    head += ":" + std::to_string(*e.code);
  return head + (rest == "{}" ? std::string() : " " + shorten(rest));
}

}  // namespace

std::string userKey(uint32_t uid) {
  return std::to_string(uid) + "_@U";
}

int64_t monoUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication. 12 s and 345678999 ns give 12345678.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

ScenarioRun::ScenarioRun(std::string sessionhost) : sessionhost_(std::move(sessionhost)) {}

// The simulator must stop in this body: linesMutex_ and simLines_ are declared after sim_, so they
// are destroyed before it, while its log callback still uses both.
ScenarioRun::~ScenarioRun() {
  hosts_.clear();  // each child is ended (quit, then killed after its bound)
  sim_.stop();
}

proxysim::SimConfig ScenarioRun::channelConfig() {
  proxysim::SimConfig c;
  proxysim::ChannelConfig& ch = c.channel;
  ch.members.clear();
  ch.pushJoins.clear();
  ch.pushLeaves.clear();
  ch.pushMoves.clear();
  ch.pushSubs.clear();
  ch.pushSubRemoves.clear();
  ch.pushProps.clear();
  ch.pushAfterMs = 0;
  ch.subChannels = {{kSubSid, 0, "Reception"}, {kSubSid + 1, 0, "Music"}};
  ch.entrySubSid = kSubSid;
  ch.managers.clear();
  // Resends on, voice as plain records.
  ch.props[kSid][400] = "400";
  ch.props[kSid][316] = "0";
  // Copies of the first two proxies replace the list, so the default configuration must hold at
  // least two. The loss scenario relies on there being one other proxy to switch to.
  c.media = {c.media[0], c.media[1]};
  // As the servers do: a resend request goes to the speaker, whose answer carries seq + 1.
  c.resendViaSpeaker = true;
  return c;
}

bool ScenarioRun::start(proxysim::SimConfig config) {
  config.lifetimeMs = kSimLifetimeMs;
  // Replaces any log callback the caller set. Once the cap is reached further lines are dropped,
  // so counts from simLines() stop growing.
  config.log = [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    if (simLines_.size() < kMaxSimLines)
      simLines_.push_back({monoUs(), "sim", line});
  };
  std::string error;
  return check(sim_.start(config, error), "the simulator did not start: " + error);
}

test::ChildHost* ScenarioRun::addHost(const std::string& name, uint32_t uid,
                                      const std::vector<std::string>& extraArgs) {
  auto waiter = [this](const std::function<bool()>& done, uint32_t timeoutMs) {
    return sim_.waitFor(done, timeoutMs);
  };
  Host h;
  h.name = name;
  // The child sits behind a pointer, so the address returned here stays valid when hosts_ grows; a
  // reference to a Host does not.
  h.child =
      std::make_unique<test::ChildHost>(sessionhost_, sim_.ports().login, uid, waiter, extraArgs);
  if (!check(h.child->started(), name + " did not start"))
    return nullptr;
  hosts_.push_back(std::move(h));
  note(name + " started as uid " + std::to_string(uid));
  return hosts_.back().child.get();
}

test::ChildHost& ScenarioRun::host(const std::string& name) {
  for (Host& h : hosts_) {
    if (h.name == name)
      return *h.child;
  }
  std::cerr << "scenario: no host " << name << std::endl;
  std::abort();
}

bool ScenarioRun::joinReady(const std::string& name, uint32_t subSid) {
  test::ChildHost& h = host(name);
  // Gives "join 4242", or "join 4242 12347" for the second sub-channel.
  const std::string join = "join " + kJoinText + (subSid != 0 ? " " + std::to_string(subSid) : "");
  if (!check(h.command(join), name + ": the join command could not be written"))
    return false;
  if (!check(h.waitFor("onLoggedIn", kStepMs), name + " did not log in"))
    return false;
  if (!check(h.waitFor("onLoadFinished", kStepMs), name + ": the member list did not load"))
    return false;
  if (!check(h.waitFor("onQueueReplaced", kStepMs), name + ": the queue did not come"))
    return false;
  // The event can come more than once, so all of them are searched for one that reports UDP ready.
  const bool udp = h.waitUntil([&] {
    for (const auto& e : h.matching("mediaChanged:1")) {
      if (e.json.find("\"mainUdpReady\":true") != std::string::npos)
        return true;
    }
    return false;
  });
  return check(udp, name + ": voice did not go over UDP");
}

bool ScenarioRun::treeLists(const std::string& name, const std::vector<uint32_t>& uids) {
  test::ChildHost& h = host(name);
  // The tree is asked for again until it lists everybody: the others' joins come as pushes.
  const int64_t until = monoUs() + int64_t{kStepMs} * 1000;
  // Records no failure itself; callers wrap it in check(). The deadline is tested only between
  // rounds, so a round begun just before it can add up to another kStepMs.
  while (monoUs() < until) {
    // Counting first makes the wait take a new answer: with two tree events already there, it
    // waits for the third.
    const size_t before = h.matching("tree").size();
    if (!h.command("tree") || !h.waitForCount("tree", before + 1, kStepMs))
      return false;
    const std::string last = h.matching("tree").back().json;
    // The parentheses keep uid 123 from matching inside 1234. An empty list is satisfied by the
    // first answer.
    if (std::all_of(uids.begin(), uids.end(), [&](uint32_t uid) {
          return last.find("(" + std::to_string(uid) + ")") != std::string::npos;
        }))
      return true;
    pause(kTreeRetryMs);
  }
  return false;
}

bool ScenarioRun::wait(const std::function<bool()>& done, uint32_t timeoutMs) {
  return sim_.waitFor(done, timeoutMs);
}

bool ScenarioRun::watch(const std::function<bool()>& done, uint32_t ms) {
  const int64_t until = monoUs() + static_cast<int64_t>(ms) * 1000;
  bool seen = false;
  while (!seen && monoUs() < until) {
    // done() is looked at once per slice, so a state that comes and goes between two looks is
    // missed.
    seen = done();
    if (!seen)
      sim_.waitFor([&] { return monoUs() >= until; }, kWatchSliceMs);
  }
  // One last look covers the final slice, and is the only one when ms is 0.
  return seen || done();
}

// Queue checks call this from inside a wait's condition, so it runs nested in the simulator's
// waitFor.
void ScenarioRun::pause(uint32_t ms) {
  watch([] { return false; }, ms);
}

bool ScenarioRun::simCommand(const std::string& line) {
  const proxysim::CommandResult r = sim_.command(line);
  note("sim command \"" + line + "\": " + (r.ok ? "ok" : "error") + ": " + r.reply);
  return check(r.ok, "the simulator refused \"" + line + "\": " + r.reply);
}

size_t ScenarioRun::simLines(const std::string& part) const {
  return simLinesWith(part).size();
}

// Matches plain substrings, so "uid 12" also finds "uid 123". Copies are returned because the
// simulator's thread may append meanwhile.
std::vector<std::string> ScenarioRun::simLinesWith(const std::string& part) const {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(linesMutex_);
  for (const Timed& t : simLines_) {
    if (t.line.find(part) != std::string::npos)
      out.push_back(t.line);
  }
  return out;
}

// Must not be called with linesMutex_ held, because note() locks it. failures_ has no lock, so
// calls belong on the run's own thread.
bool ScenarioRun::check(bool ok, const std::string& what) {
  if (!ok) {
    failures_.push_back(what);
    note("FAILED: " + what);
  }
  return ok;
}

void ScenarioRun::note(const std::string& line) {
  std::lock_guard<std::mutex> lock(linesMutex_);
  notes_.push_back({monoUs(), "run", line});
}

bool ScenarioRun::quitHost(Host& h) {
  // Lets finish() follow finishHost() without quitting a host twice. True here means nothing new:
  // an earlier failure stays in failures_.
  if (h.quitChecked)
    return true;
  h.quitChecked = true;
  const int status = h.child->quit();
  bool ok = check(status == 0, h.name + " exited with " + std::to_string(status));
  // check() stands left of && so that the sanitizer result is recorded even after a bad exit
  // status.
  ok = check(!h.child->sanitizerReported(), h.name + ": a sanitizer reported on standard error") &&
       ok;
  return ok;
}

bool ScenarioRun::finish() {
  bool ok = true;
  // quitHost() comes first so that one failed host does not leave the rest running.
  for (Host& h : hosts_)
    ok = quitHost(h) && ok;
  return ok;
}

bool ScenarioRun::finishHost(const std::string& name) {
  for (Host& h : hosts_) {
    if (h.name == name)
      return quitHost(h);
  }
  return check(false, "no host " + name);
}

std::string ScenarioRun::transcript() {
  std::vector<Timed> all;
  for (Host& h : hosts_) {
    for (const auto& e : h.child->events())
      all.push_back({e.number("mono_us").value_or(0), h.name, readable(e)});
  }
  {
    // Held only while copying, so sorting and formatting do not block the simulator's log
    // callback.
    std::lock_guard<std::mutex> lock(linesMutex_);
    all.insert(all.end(), simLines_.begin(), simLines_.end());
    all.insert(all.end(), notes_.begin(), notes_.end());
  }
  // Lines with equal times keep the order they were added in: hosts, then simulator, then notes.
  std::stable_sort(all.begin(), all.end(),
                   [](const Timed& a, const Timed& b) { return a.monoUs < b.monoUs; });
  const int64_t first = all.empty() ? 0 : all.front().monoUs;
  std::string out;
  char stamp[32];
  for (const Timed& t : all) {
    // Seconds since the earliest line: 1234567 microseconds later prints as 1.235, padded to eight
    // characters.
    std::snprintf(stamp, sizeof stamp, "%8.3f ", static_cast<double>(t.monoUs - first) / 1e6);
    // Pads "H1" and "sim" to four characters. The size test keeps the unsigned subtraction from
    // wrapping for longer names.
    out += stamp + t.source + std::string(t.source.size() < 4 ? 4 - t.source.size() : 0, ' ') +
           shorten(t.line) + "\n";
  }
  return out;
}

std::string ScenarioRun::report() {
  std::string out = "--- transcript ---\n" + transcript();
  for (Host& h : hosts_)
    out += "--- " + h.name + " output ---\n" + h.child->output();
  out += "--- failures ---\n";
  for (const std::string& f : failures_)
    out += f + "\n";
  return out;
}

}  // namespace scenario
