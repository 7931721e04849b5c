#include "sim/sim_options.h"

namespace proxysim {

const char kSimOptionsUsage[] =
    "  --channel FILE   the channel to serve (default: a built-in channel)\n"
    "  --members N      serve a generated channel of N members (instead of --channel)\n"
    "  --subs M         ... in M sub-channels (default 10), some of them two deep\n"
    "  --big-channel    ... with property 312 and over 1000 members in one sub-channel\n"
    "  --fault FAULT    misbehave: NAME[=VALUE][@login|@signal|@media], NAME one of\n"
    "                   refuse-lbs=STATUS lbs-rescode=CODE refuse-login=KIND\n"
    "                   login-rescode=CODE ignore-lbs=SID deny-access=VALUE redirect drop=N\n"
    "                   silent truncate badlen=L random=N find-rescode=CODE find-twice\n"
    "                   find-wrong-id (@media: every media proxy)\n"
    "  --media PROXY    a media proxy NAME[,isp=N][,delay=MS], on 127.0.0.10, .11, ... in the\n"
    "                   order given (repeatable; default A,isp=1 B,isp=2 C,isp=1)\n"
    "  --seconds N      stop after N seconds (default 600, at most 86400)\n"
    "  --zip            send the channel information compressed\n"
    "  --voice-echo     relay each speaker's voice back to the speaker too\n"
    "  --login-value N  the value of the signal login answer\n";

namespace {

bool takesValue(const std::string& name) {
  return name == "--channel" || name == "--fault" || name == "--seconds" ||
         name == "--login-value" || name == "--media" || name == "--members" || name == "--subs";
}

}  // namespace

bool parseSimOptions(const std::vector<std::string>& args, SimConfig& config, std::string& error) {
  bool mediaGiven = false;
  bool channelFile = false;
  uint32_t members = 0;
  uint32_t subs = kDefaultGeneratedSubs;
  bool subsGiven = false;
  bool big = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const bool flag = name == "--zip" || name == "--voice-echo" || name == "--big-channel";
    if (!takesValue(name) && !flag) {
      error = "unknown option \"" + name + "\"";
      return false;
    }
    if (takesValue(name) && !hasValue) {
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return false;
      }
      value = args[++i];
      hasValue = true;
    } else if (!takesValue(name) && hasValue) {
      error = "option " + name + " takes no value";
      return false;
    }
    if (name == "--channel") {
      auto parsed = loadChannelFile(value);
      if (!parsed.channel) {
        error = parsed.error;
        return false;
      }
      config.channel = *parsed.channel;
      channelFile = true;
    } else if (name == "--members" || name == "--subs") {
      const bool isMembers = name == "--members";
      const uint32_t most = isMembers ? kMaxGeneratedMembers : kMaxGeneratedSubs;
      uint32_t n = 0;
      if (!parseU32(value, n) || n == 0 || n > most) {
        error = name + " needs a number from 1 to " + std::to_string(most);
        return false;
      }
      (isMembers ? members : subs) = n;
      subsGiven = subsGiven || !isMembers;
    } else if (name == "--big-channel") {
      big = true;
    } else if (name == "--fault") {
      if (!addFault(config.faults, value, error))
        return false;
    } else if (name == "--media") {
      // The first one replaces the default proxies.
      if (!mediaGiven)
        config.media.clear();
      mediaGiven = true;
      MediaProxyDesc desc;
      if (!parseMediaDesc(value, desc, error))
        return false;
      for (const MediaProxyDesc& other : config.media) {
        if (other.name == desc.name) {
          error = "media proxy " + desc.name + " named twice";
          return false;
        }
      }
      if (config.media.size() == kMaxMediaProxies) {
        error = "at most " + std::to_string(kMaxMediaProxies) + " media proxies";
        return false;
      }
      config.media.push_back(desc);
    } else if (name == "--seconds") {
      uint32_t seconds = 0;
      if (!parseU32(value, seconds) || seconds == 0 || seconds > kMaxSeconds) {
        error = "--seconds needs a number from 1 to 86400";
        return false;
      }
      config.lifetimeMs = seconds * 1000;
    } else if (name == "--login-value") {
      if (!parseU32(value, config.loginValue)) {
        error = "--login-value needs a number";
        return false;
      }
    } else if (name == "--voice-echo") {
      config.voiceEcho = true;
    } else {
      config.zipChannelInfo = true;
    }
  }
  if (members == 0 && (subsGiven || big)) {
    error = subsGiven ? "--subs needs --members" : "--big-channel needs --members";
    return false;
  }
  if (members != 0) {
    if (channelFile) {
      error = "--members and --channel exclude each other";
      return false;
    }
    if (big && members < kBigSubChannelMembers) {
      error = "--big-channel needs more than 1000 members";
      return false;
    }
    config.channel = generatedChannel(members, subs, big);
  }
  return true;
}

}  // namespace proxysim
