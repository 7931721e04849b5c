#include "tests/scenario/scenarios.h"

#include <algorithm>
#include <cstdlib>

namespace scenario {

namespace {

// Chat lines H1 says in the tree-and-chat scenario.
constexpr int kChatLines = 10;
// How long a scenario looks for what must not happen.
constexpr uint32_t kQuietMs = 500;
// A talk long enough for every listener to hear it.
constexpr uint32_t kShortTalkMs = 1000;
// The queue takes at most one join a second from a host.
constexpr uint32_t kQueueJoinGapMs = 1100;
// How often a wait for voice asks a host what it heard.
constexpr uint32_t kVoicePollMs = 250;
// Frames that show voice flowing again (half a second of it).
constexpr int64_t kFlowingFrames = 25;
// The pieces of a talk that goes on until something happened.
constexpr uint32_t kTalkPieceMs = 2000;
// The loss scenario: the bound of the double-media request, the talk on double media, and the
// bound of the return to single media.
constexpr uint32_t kDoubleAskMs = 15000;
// The loss rules judge a link only after four 48-packet windows of it: before the loss starts,
// H2 plays that many of H1's packets (and one more, which closes the fourth window).
constexpr int64_t kJudgedEvents = 4 * 48 + 1;
constexpr uint32_t kWarmUpMs = 30000;
constexpr uint32_t kShortLossTalkMs = 5000;
constexpr uint32_t kBackToSingleMs = 20000;
// What is on its way when a talk ends has arrived after this.
constexpr uint32_t kSettleMs = 500;
// How long a host may take to reconnect a signal link a broken packet closed (the module paces
// its reconnects).
constexpr uint32_t kReconnectMs = 25000;
// How long a host may take to hear a speaker again after its main media proxy died.
constexpr uint32_t kMediaRecoveryMs = 10000;

std::string uidText(const std::string& name) {
  return std::to_string(uidOf(name));
}

// The texts `listener` got from `sender`, in arrival order.
std::vector<std::string> textsFrom(ScenarioRun& run, const std::string& listener,
                                   const std::string& sender) {
  std::vector<std::string> out;
  for (const auto& e : run.host(listener).matching("onText")) {
    if (e.text("senderKey") == userKey(uidOf(sender)))
      out.push_back(e.text("text").value_or(""));
  }
  return out;
}

// The users of the last `queue` event of a host, after asking for it again.
std::string queueOf(ScenarioRun& run, const std::string& name) {
  test::ChildHost& h = run.host(name);
  const size_t before = h.matching("queue").size();
  if (!h.command("queue") || !h.waitForCount("queue", before + 1))
    return "?";
  return h.matching("queue").back().text("users").value_or("?");
}

// Waits until every named host's queue lists exactly `users`.
bool queuesAre(ScenarioRun& run, const std::vector<std::string>& names, const std::string& users) {
  for (const std::string& n : names) {
    const bool same = run.wait([&] {
      if (queueOf(run, n) == users)
        return true;
      run.pause(100);
      return false;
    });
    if (!run.check(same, n + "'s queue is not [" + users + "]"))
      return false;
  }
  return true;
}

// Waits until each listener heard the speaker.
bool heardByAll(ScenarioRun& run, const std::string& speaker,
                const std::vector<std::string>& listeners) {
  bool ok = true;
  for (const std::string& l : listeners) {
    ok = run.check(run.host(l).waitFor("voiceHeard:" + uidText(speaker)),
                   l + " did not hear " + speaker) &&
         ok;
  }
  return ok;
}

// Talks for ms on `speaker` and waits for its end.
bool talk(ScenarioRun& run, const std::string& speaker, uint32_t ms) {
  test::ChildHost& h = run.host(speaker);
  const size_t before = h.matching("talkEnded").size();
  return run.check(h.command("talk " + std::to_string(ms)), speaker + ": talk not written") &&
         run.check(h.waitForCount("talkEnded", before + 1, ms + kStepMs),
                   speaker + "'s talk did not end");
}

// The frames the speaker's last talk handed to the module.
int64_t framesTalked(ScenarioRun& run, const std::string& speaker) {
  const auto ended = run.host(speaker).matching("talkEnded");
  return ended.empty() ? 0 : ended.back().number("frames").value_or(0);
}

// The name of the media proxy at a dotted address (the k-th proxy is on 127.0.0.(10+k)).
std::string proxyNameAt(const proxysim::SimConfig& config, const std::string& address) {
  const size_t dot = address.rfind('.');
  if (dot == std::string::npos)
    return "?";
  const int k =
      std::atoi(address.c_str() + dot + 1) - static_cast<int>(proxysim::kFirstMediaAddress);
  return k >= 0 && static_cast<size_t>(k) < config.media.size() ? config.media[k].name : "?";
}

// The host's main media proxy as its last media event names it.
std::string mainProxyOf(ScenarioRun& run, const std::string& name) {
  const auto changes = run.host(name).matching("mediaChanged");
  return changes.empty() ? "?" : changes.back().text("main").value_or("?");
}

// Starts a talk without waiting for its end.
bool startTalk(ScenarioRun& run, const std::string& speaker, uint32_t ms) {
  return run.check(run.host(speaker).command("talk " + std::to_string(ms)),
                   speaker + ": talk not written");
}

// Talks in short pieces until done() holds or limitMs passed; whether it held.
bool talkUntil(ScenarioRun& run, const std::string& speaker, const std::function<bool()>& done,
               uint32_t limitMs) {
  const int64_t until = monoUs() + int64_t{limitMs} * 1000;
  bool held = done();
  while (!held && monoUs() < until) {
    if (!talk(run, speaker, kTalkPieceMs))
      return false;
    held = done();
  }
  return held;
}

// Each host logged in once.
void loggedInOnce(ScenarioRun& run) {
  for (const std::string& n : kNames) {
    run.check(
        run.host(n).matching("onLoggedIn").size() == 1,
        n + " logged in " + std::to_string(run.host(n).matching("onLoggedIn").size()) + " times");
  }
}

}  // namespace

uint32_t uidOf(const std::string& name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name)
      return kUids[i];
  }
  return 0;
}

bool startThree(ScenarioRun& run, proxysim::SimConfig config) {
  if (!run.start(std::move(config)))
    return false;
  for (const std::string& n : kNames) {
    if (run.addHost(n, uidOf(n)) == nullptr || !run.joinReady(n))
      return false;
  }
  return true;
}

Heard lastHeard(ScenarioRun& run, const std::string& listener, uint32_t speaker) {
  test::ChildHost& h = run.host(listener);
  Heard out;
  const std::string code = std::to_string(speaker);
  const auto counts = h.matching("voiceCounts:" + code);
  if (!counts.empty()) {
    const auto& c = counts.back();
    out.frames = c.number("frames").value_or(0);
    out.packets = c.number("packets").value_or(0);
    out.repeats = c.number("repeats").value_or(0);
    out.reordered = c.number("reordered").value_or(0);
    out.bad = c.number("bad").value_or(0);
  }
  const auto played = h.matching("playbackCounts:" + code);
  if (!played.empty()) {
    out.played = played.back().number("played").value_or(0);
    out.lost = played.back().number("lost").value_or(0);
  }
  return out;
}

Heard heardBy(ScenarioRun& run, const std::string& listener, uint32_t speaker) {
  test::ChildHost& h = run.host(listener);
  const size_t before = h.matching("resendCounts").size();
  if (!h.command("voice") || !h.waitForCount("resendCounts", before + 1))
    return Heard{};
  return lastHeard(run, listener, speaker);
}

bool treeAndChat(ScenarioRun& run) {
  run.note("scenario: tree and chat");
  const std::vector<uint32_t> all(std::begin(kUids), std::end(kUids));
  for (const std::string& n : kNames) {
    if (!run.check(run.treeLists(n, all), n + "'s tree does not list all three hosts"))
      return false;
    // Each in the entry sub-channel, with a nick.
    const std::string last = run.host(n).matching("tree").back().json;
    const size_t sub = last.find(std::to_string(kSubSid) + " \\\"Reception\\\", 3 members");
    run.check(sub != std::string::npos, n + "'s tree has not the three in Reception: " + last);
    for (uint32_t uid : all) {
      run.check(last.find("? (" + std::to_string(uid) + ")") == std::string::npos,
                n + "'s tree shows uid " + std::to_string(uid) + " without a nick");
    }
  }

  std::vector<std::string> lines;
  for (int i = 1; i <= kChatLines; ++i) {
    lines.push_back("line " + std::to_string(i) + " from H1");
    run.host("H1").command("say " + lines.back());
  }
  for (const std::string n : {"H2", "H3"}) {
    run.check(run.wait([&] { return textsFrom(run, n, "H1").size() >= lines.size(); }),
              n + " did not get H1's ten lines");
  }
  run.host("H2").command("say reply from H2");
  run.host("H3").command("tell " + uidText("H1") + " private from H3");
  run.check(run.wait([&] { return textsFrom(run, "H1", "H2").size() >= 1; }),
            "H1 did not get H2's reply");
  run.check(run.wait([&] { return textsFrom(run, "H3", "H2").size() >= 1; }),
            "H3 did not get H2's reply");
  run.check(run.wait([&] { return textsFrom(run, "H1", "H3").size() >= 1; }),
            "H1 did not get H3's private text");
  // Nothing more comes: no copy, and the private text nowhere else.
  run.watch([] { return false; }, kQuietMs);
  for (const std::string n : {"H2", "H3"})
    run.check(textsFrom(run, n, "H1") == lines, n + " got H1's lines other than once in order");
  run.check(textsFrom(run, "H1", "H2") == std::vector<std::string>{"reply from H2"},
            "H1 got H2's reply other than once");
  run.check(textsFrom(run, "H3", "H2") == std::vector<std::string>{"reply from H2"},
            "H3 got H2's reply other than once");
  run.check(textsFrom(run, "H1", "H3") == std::vector<std::string>{"private from H3"},
            "H1 got H3's private text other than once");
  run.check(textsFrom(run, "H2", "H3").empty(), "H2 got H3's private text");
  run.check(textsFrom(run, "H1", "H1").empty() && textsFrom(run, "H2", "H2").empty(),
            "a host got its own text back");
  return run.failures().empty();
}

bool microphoneQueue(ScenarioRun& run) {
  run.note("scenario: microphone queue");
  const std::string h1 = uidText("H1"), h2 = uidText("H2");
  run.host("H1").command("queue-join");
  if (!queuesAre(run, kNames, h1))
    return false;
  run.host("H2").command("queue-join");
  if (!queuesAre(run, kNames, h1 + " " + h2))
    return false;
  if (!talk(run, "H1", kShortTalkMs) || !heardByAll(run, "H1", {"H2", "H3"}))
    return false;
  run.host("H1").command("queue-leave");
  if (!queuesAre(run, kNames, h2))
    return false;
  for (const std::string& n : kNames) {
    run.check(run.host(n).waitUntil([&] {
      const auto turns = run.host(n).matching("onTurnBegan");
      return !turns.empty() && turns.back().json.find(userKey(uidOf("H2"))) != std::string::npos;
    }),
              n + " did not see H2's turn begin");
  }
  if (!talk(run, "H2", kShortTalkMs))
    return false;
  heardByAll(run, "H2", {"H1", "H3"});
  // The next scenario may join the queue again.
  run.host("H2").command("queue-leave");
  queuesAre(run, kNames, "");
  run.pause(kQueueJoinGapMs);
  return run.failures().empty();
}

bool voiceBothWays(ScenarioRun& run, uint32_t talkMs) {
  run.note("scenario: voice both ways");
  for (const std::string speaker : {"H1", "H2"}) {
    std::vector<std::string> listeners;
    for (const std::string& n : kNames) {
      if (n != speaker)
        listeners.push_back(n);
    }
    std::vector<Heard> before;
    for (const std::string& l : listeners)
      before.push_back(heardBy(run, l, uidOf(speaker)));
    if (!talk(run, speaker, talkMs))
      return false;
    const int64_t talked = framesTalked(run, speaker);
    const auto need = static_cast<int64_t>(static_cast<double>(talked) * kPlayedShare);
    for (size_t i = 0; i < listeners.size(); ++i) {
      const std::string& l = listeners[i];
      Heard now;
      // The last frames are still on their way when the talk ends.
      run.wait(
          [&] {
            now = heardBy(run, l, uidOf(speaker));
            return now.frames - before[i].frames >= talked;
          },
          kStepMs / 3);
      const int64_t frames = now.frames - before[i].frames;
      run.check(frames >= need, l + " heard " + std::to_string(frames) + " of " + speaker + "'s " +
                                    std::to_string(talked) + " frames");
      run.check(now.repeats == before[i].repeats && now.reordered == before[i].reordered,
                l + " heard frames of " + speaker + " twice or out of order");
      run.check(now.bad == before[i].bad,
                l + " heard frames of " + speaker + " that fail their check");
      run.check(now.lost == before[i].lost, l + " lost packets of " + speaker + " in playback");
    }
  }
  return run.failures().empty();
}

bool lossAndDoubleMedia(ScenarioRun& run, const proxysim::SimConfig& config, LossFigures* figures) {
  run.note("scenario: loss and double media");
  LossFigures own;
  LossFigures& f = figures != nullptr ? *figures : own;
  const std::string h2 = uidText("H2");
  const std::string lossy = proxyNameAt(config, mainProxyOf(run, "H2"));
  const std::string other =
      lossy == config.media[0].name ? config.media[1].name : config.media[0].name;
  const size_t doubles = run.host("H2").matching("mediaChanged:2").size();
  const size_t singles = run.host("H2").matching("mediaChanged:1").size();
  const std::string otherLogin = "media proxy " + other + " (udp): login of uid " + h2;
  const size_t otherLogins = run.simLines(otherLogin);
  const auto talkedSoFar = [&] {
    int64_t sent = 0;
    for (const auto& e : run.host("H1").matching("talkEnded"))
      sent += e.number("frames").value_or(0);
    return sent;
  };

  // H1 talks until H2's loss rules have judged its main proxy (in a run that heard little of H1
  // yet).
  run.check(talkUntil(
                run, "H1",
                [&] {
                  const Heard h = heardBy(run, "H2", uidOf("H1"));
                  return h.played + h.lost >= kJudgedEvents;
                },
                kWarmUpMs),
            "H2 did not play enough of H1 before the loss");

  const int64_t sentAtStart = talkedSoFar();
  const Heard start = heardBy(run, "H2", uidOf("H1"));
  const uint32_t droppedAtStart = run.sim().voiceCounts().lossDropped;

  // The loss, while H1 talks: H2 asks for double media and takes the other proxy as a second
  // main.
  if (!run.simCommand("media " + lossy + " loss=10,to=" + h2))
    return false;
  const bool asked = talkUntil(
      run, "H1", [&] { return run.simLines("double media asked by uid " + h2) > 0; }, kDoubleAskMs);
  run.check(asked, "H2 did not ask for double media within 15 s of the loss");
  const bool doubled =
      asked && talkUntil(
                   run, "H1",
                   [&] {
                     return run.host("H2").matching("mediaChanged:2").size() > doubles &&
                            run.simLines(otherLogin) > otherLogins;
                   },
                   kStepMs);
  run.check(doubled, "H2 did not log in on media proxy " + other + " as a second main");
  run.pause(kSettleMs);
  const Heard before = heardBy(run, "H2", uidOf("H1"));
  f.sentBefore = talkedSoFar() - sentAtStart;
  f.droppedBefore = run.sim().voiceCounts().lossDropped - droppedAtStart;
  f.lostBefore = std::max<int64_t>(0, f.sentBefore - (before.distinct() - start.distinct()));
  run.check(run.simLines("73|2 of uid " + h2 + " for seq") > 0,
            "H2 did not ask for a dropped packet again");
  run.check(run.sim().voiceCounts().resendAnswers > 0, "no resend was answered");
  if (!doubled)
    return false;

  // On double media with the loss still on: H2 plays the whole talk.
  if (!talk(run, "H1", kShortLossTalkMs))
    return false;
  Heard after;
  run.wait(
      [&] {
        run.pause(kVoicePollMs);
        after = heardBy(run, "H2", uidOf("H1"));
        return after.distinct() - before.distinct() >= framesTalked(run, "H1");
      },
      kStepMs / 3);
  f.sentAfter = framesTalked(run, "H1");
  const int64_t heardAfter = after.distinct() - before.distinct();
  f.lostAfter = std::max<int64_t>(0, f.sentAfter - heardAfter);
  run.check(heardAfter >= static_cast<int64_t>(static_cast<double>(f.sentAfter) * kPlayedShare),
            "on double media H2 heard " + std::to_string(heardAfter) + " of " +
                std::to_string(f.sentAfter) + " frames");
  // The loss stops: within 20 s H2 is back on one proxy.
  if (!run.simCommand("media " + lossy + " loss=0,to=" + h2))
    return false;
  run.check(
      talkUntil(
          run, "H1", [&] { return run.host("H2").matching("mediaChanged:1").size() > singles; },
          kBackToSingleMs),
      "H2 is not back on one media proxy within 20 s after the loss stopped");
  run.check(!run.host("H1").saw("mediaChanged:2"), "H1 went to double media");
  return run.failures().empty();
}

bool mediaProxyDeath(ScenarioRun& run, const proxysim::SimConfig& config) {
  run.note("scenario: media proxy death");
  const std::string h1 = uidText("H1");
  run.host("H1").command("queue-join");
  if (!queuesAre(run, kNames, h1))
    return false;
  if (!talk(run, "H1", kTalkPieceMs) || !heardByAll(run, "H1", {"H2", "H3"}))
    return false;
  const std::string dying = proxyNameAt(config, mainProxyOf(run, "H2"));
  const size_t talks = run.host("H1").matching("talkEnded").size();
  if (!startTalk(run, "H1", kTalkPieceMs) || !run.simCommand("media " + dying + " kill"))
    return false;
  const int64_t killedAt = monoUs();
  run.host("H1").waitForCount("talkEnded", talks + 1, kTalkPieceMs + kStepMs);
  const int64_t start = heardBy(run, "H2", uidOf("H1")).frames;
  const bool again = talkUntil(
      run, "H1", [&] { return heardBy(run, "H2", uidOf("H1")).frames > start + kFlowingFrames; },
      kMediaRecoveryMs);
  run.check(again, "H2 did not hear H1 again within 10 s of the death of " + dying);
  run.note("H2 hears H1 again " + std::to_string((monoUs() - killedAt) / 1000) +
           " ms after the death of media proxy " + dying);
  loggedInOnce(run);
  const std::vector<uint32_t> all(std::begin(kUids), std::end(kUids));
  for (const std::string& n : kNames) {
    run.check(run.treeLists(n, all), n + "'s tree lost a host");
    run.check(queueOf(run, n) == h1, n + "'s queue changed");
  }
  // The next scenario starts with an empty queue.
  run.host("H1").command("queue-leave");
  queuesAre(run, kNames, "");
  return run.failures().empty();
}

bool signalProxyDeath(ScenarioRun& run) {
  run.note("scenario: signal proxy death");
  const size_t loginsAtOne = run.simLines("signal proxy 1: login of uid");
  if (!run.simCommand("signal 0 kill"))
    return false;
  // What came before counts not.
  const size_t atH2 = textsFrom(run, "H2", "H1").size();
  const size_t atH3 = textsFrom(run, "H3", "H1").size();
  const size_t privateAtH3 = textsFrom(run, "H3", "H2").size();
  const auto since = [&](const std::string& listener, const std::string& sender, size_t from) {
    std::vector<std::string> all = textsFrom(run, listener, sender);
    return std::vector<std::string>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  };
  // Chat on the media link, and private texts and queue requests on the signal links.
  std::vector<std::string> lines;
  for (int i = 1; i <= 5; ++i) {
    lines.push_back("after the death " + std::to_string(i));
    run.host("H1").command("say " + lines.back());
  }
  for (int i = 1; i <= 3; ++i)
    run.host("H2").command("tell " + uidText("H3") + " private " + std::to_string(i));
  const std::string h2 = uidText("H2"), h3 = uidText("H3");
  run.host("H2").command("queue-join");
  if (!queuesAre(run, kNames, h2))
    return false;
  run.host("H3").command("queue-join");
  if (!queuesAre(run, kNames, h2 + " " + h3))
    return false;
  for (const auto& [name, at] : {std::pair<const char*, size_t>{"H2", atH2}, {"H3", atH3}}) {
    const std::string n = name;
    const size_t from = at;
    run.check(run.wait([&] { return since(n, "H1", from).size() >= lines.size(); }),
              n + " did not get H1's lines after the death");
  }
  run.check(run.wait([&] { return since("H3", "H2", privateAtH3).size() >= 3; }),
            "H3 did not get H2's private texts after the death");
  run.watch([] { return false; }, kQuietMs);
  for (const auto& [n, from] : {std::pair<const char*, size_t>{"H2", atH2}, {"H3", atH3}}) {
    run.check(since(n, "H1", from) == lines,
              std::string(n) + " got H1's lines other than once in order");
  }
  run.check(since("H3", "H2", privateAtH3) ==
                std::vector<std::string>{"private 1", "private 2", "private 3"},
            "H3 got H2's private texts other than once in order");
  // H3 moves to Music and back: every other host sees both moves once, in order.
  const auto movesOf = [&](const std::string& n) {
    std::vector<std::string> to;
    for (const auto& e : run.host(n).matching("onItemMoved")) {
      if (e.text("item").value_or("").find(userKey(uidOf("H3"))) != std::string::npos)
        to.push_back(e.text("to").value_or("").substr(0, std::to_string(kSubSid).size()));
    }
    return to;
  };
  const size_t movesBefore = movesOf("H1").size() + movesOf("H2").size();
  run.host("H3").command("move " + std::to_string(kSubSid + 1));
  run.check(
      run.wait([&] { return movesOf("H1").size() + movesOf("H2").size() >= movesBefore + 2; }),
      "the others did not see H3 move to Music");
  run.host("H3").command("move " + std::to_string(kSubSid));
  run.check(
      run.wait([&] { return movesOf("H1").size() + movesOf("H2").size() >= movesBefore + 4; }),
      "the others did not see H3 move back");
  run.watch([] { return false; }, kQuietMs);
  const std::vector<std::string> moves = {std::to_string(kSubSid + 1), std::to_string(kSubSid)};
  for (const std::string n : {"H1", "H2"})
    run.check(movesOf(n) == moves, n + " saw H3's moves other than once in order");
  loggedInOnce(run);
  run.check(run.simLines("signal proxy 1: login of uid") == loginsAtOne,
            "a host logged in again on signal proxy 1");
  return run.failures().empty();
}

bool badInput(ScenarioRun& run) {
  run.note("scenario: bad input");
  const std::string h3 = uidText("H3");
  const std::string loginLine = "signal proxy 0: login of uid " + h3;
  for (const char* shape : {"truncate", "badlen=4294967295", "random=64"}) {
    const size_t logins = run.simLines(loginLine);
    if (!run.check(
            run.wait([&] { return run.sim().command("signal 0 inject " + h3 + " " + shape).ok; },
                     kReconnectMs),
            std::string("H3 was not logged in on signal proxy 0 for ") + shape))
      return false;
    run.note(std::string("injected ") + shape + " to H3");
    // A cut packet whose length field matches is dropped whole; the other two break the link
    // (one claims far too much, the random one too). H3 builds the link again at the module's
    // pace, keeping its other signal link meanwhile; the next packet waits for the new link.
    if (std::string(shape) != "truncate" &&
        !run.wait([&] { return run.simLines(loginLine) > logins; }, kReconnectMs))
      run.note(std::string("H3 has not logged in on signal proxy 0 again after ") + shape);
  }
  // H3's host runs on: a bad command is refused and the next one is done.
  test::ChildHost& h = run.host("H3");
  h.command("frobnicate now");
  const size_t queues = h.matching("queue").size();
  h.command("queue");
  run.check(h.waitForCount("queue", queues + 1), "H3's host stopped answering");
  run.check(h.standardError().find("frobnicate") != std::string::npos,
            "H3's host did not refuse the bad command");
  // The others saw at most H3 leave and come back.
  for (const std::string n : {"H1", "H2"}) {
    size_t left = 0;
    for (const auto& e : run.host(n).matching("onItemsRemoved"))
      left += e.json.find(userKey(uidOf("H3"))) != std::string::npos ? 1 : 0;
    run.check(left <= 3, n + " saw H3 leave " + std::to_string(left) + " times");
    run.check(!run.host(n).saw("channelEnded"), n + "'s channel ended");
    run.check(run.treeLists(n, std::vector<uint32_t>(std::begin(kUids), std::end(kUids))),
              n + "'s tree does not list H3 again");
  }
  run.check(run.host("H1").matching("onLoggedIn").size() == 1 &&
                run.host("H2").matching("onLoggedIn").size() == 1,
            "H1 or H2 logged in again");
  return run.failures().empty();
}

bool leaveAll(ScenarioRun& run) {
  run.note("scenario: leave");
  const uint32_t h2 = uidOf("H2");
  const std::string key = userKey(h2);
  run.host("H2").command("leave");
  for (const std::string n : {"H1", "H3"}) {
    run.check(run.host(n).waitUntil([&] {
      for (const auto& e : run.host(n).matching("onItemRemoved")) {
        if (e.json.find(key) != std::string::npos &&
            e.json.find("\"list\":\"queue\"") == std::string::npos)
          return true;
      }
      for (const auto& e : run.host(n).matching("onItemsRemoved")) {
        if (e.json.find(key) != std::string::npos)
          return true;
      }
      return false;
    }),
              n + " did not see H2 leave the member list");
    run.check(queueOf(run, n).find(std::to_string(h2)) == std::string::npos,
              n + "'s queue still holds H2");
  }
  run.check(run.host("H2").waitFor("CommonMsg_DelayDeleteModule"),
            "H2 was not told the module may go");
  const std::string uid = std::to_string(h2);
  run.check(run.wait([&] { return run.simLines("uid " + uid + " leaves") >= 2; }),
            "the signal proxies did not see H2's two leaves");
  run.check(run.wait([&] {
    return run.simLines("leave 888|2 of uid " + uid) >= 1 &&
           run.simLines("leave 809|2 of uid " + uid) >= 1;
  }),
            "the media proxies did not see H2's leaves");
  run.check(run.wait([&] { return run.sim().connectionsOf(h2) == 0; }),
            "the simulator still holds connections of H2");
  run.finishHost("H2");
  for (const std::string n : {"H1", "H3"}) {
    run.host(n).command("leave");
    run.check(run.host(n).waitFor("moduleReleased"), n + " did not release the module");
  }
  run.finish();
  return run.failures().empty();
}

}  // namespace scenario
