/*
 * Turns a list of command-line words into changes to a SimConfig. parseSimOptions walks the words
 * once, takes each option's value from behind its "=" or from the next word, checks it and writes
 * it to the config. The options that shape generated channels are only remembered during the walk
 * and settled after it, so their order does not matter. The first bad word ends the parse with a
 * reason, and the config then keeps what the earlier options wrote.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <set>

namespace proxysim {

const char kSimOptionsUsage[] =
    "  --channel FILE   the channel to serve (default: a built-in channel)\n"
    "  --members N      serve a generated channel of N members (instead of --channel)\n"
    "  --subs M         ... in M sub-channels (default 10), some of them two deep\n"
    "  --big-channel    ... with property 312 and over 1000 members in one sub-channel\n"
    "  --channels N     serve N generated channels (sids 10001 and up, 10 members each),\n"
    "                   each with signal and media proxies of its own (instead of --channel\n"
    "                   and --members; at most 50)\n"
    "  --fault FAULT    misbehave: NAME[=VALUE][@login|@signal|@media], NAME one of\n"
    "                   refuse-lbs=STATUS lbs-rescode=CODE refuse-login=KIND\n"
    "                   login-rescode=CODE ignore-lbs=SID deny-access=VALUE redirect drop=N\n"
    "                   silent truncate badlen=L random=N find-rescode=CODE find-twice\n"
    "                   find-wrong-id (@media: every media proxy) silent-udp (@media only)\n"
    "  --media PROXY    a media proxy NAME[,isp=N][,delay=MS][,loss=P], on 127.0.0.10, .11, ... "
    "in\n"
    "                   the order given, dropping P% of the talker's voice (repeatable;\n"
    "                   default A,isp=1 B,isp=2 C,isp=1)\n"
    "  --isp RESPONDER  an ISP test address ID[,delay=MS], on 127.0.0.20, .21, ... in the\n"
    "                   order given, all on one UDP port (repeatable; default 1,delay=40\n"
    "                   2,delay=20)\n"
    "  --seconds N      stop after N seconds (default 600, at most 86400)\n"
    "  --zip            send the channel information compressed\n"
    "  --voice-echo     relay each speaker's voice back to the speaker too\n"
    "  --resend-via-speaker  forward resend requests to the speaker and relay its answer\n"
    "  --voice-ack=LIMIT  order acknowledged voice with the round-trip limit LIMIT (ms)\n"
    "  --relay-hops N   hops the media proxies add to each peer round-trip probe (default 1)\n"
    "  --relay-ms M     the round-trip value of each such hop, in ms (default 5)\n"
    "  --login-value N  the value of the signal login answer\n"
    "  --app ID:V       be the server of app ID of SDK version V (2 or 3): add it after each\n"
    "                   login, echo its messages, list it in the apps answer (repeatable)\n"
    "  --service-types LIST\n"
    "                   service types (comma-separated, 1 to 65535, not 5) supported for\n"
    "                   every sid, with one loopback service proxy a side\n"
    "  --dl-wrap        send the VIP, mobile and icon pushes inside 112|88\n";

namespace {

// Decides whether the parser takes the next word as a value, so an option with a value has to be
// listed here as well as in the chain of branches below.
bool takesValue(const std::string& name) {
  return name == "--channel" || name == "--fault" || name == "--seconds" ||
         name == "--login-value" || name == "--media" || name == "--service-types" ||
         name == "--app" || name == "--voice-ack" || name == "--isp" || name == "--members" ||
         name == "--subs" || name == "--relay-hops" || name == "--relay-ms" || name == "--channels";
}

// The service channel information (type 5) is the host's service module's to give, which the
// simulator has none of.
constexpr uint32_t kRefusedServiceType = 5;

// A repeated option replaces the earlier list, since the set is cleared first. With "7,9" the
// first piece ends at the comma at 1 and the second starts at 2 and ends at the text's end.
bool parseServiceTypes(const std::string& value, std::set<uint16_t>& types, std::string& error) {
  types.clear();
  size_t at = 0;
  // The bound includes the text's end, so the piece after a trailing comma is examined too instead
  // of being dropped silently.
  while (at <= value.size()) {
    // Without a further comma find gives npos, which min turns into the end of the text; `at` then
    // becomes size + 1 and ends the loop.
    const size_t comma = std::min(value.find(',', at), value.size());
    uint32_t type = 0;
    if (!parseU32(value.substr(at, comma - at), type) || type == 0 || type > 0xFFFF ||
        type == kRefusedServiceType) {
      error = "--service-types needs numbers from 1 to 65535 other than 5, separated by commas";
      return false;
    }
    types.insert(static_cast<uint16_t>(type));
    at = comma + 1;
  }
  return true;
}

}  // namespace

bool parseSimOptions(const std::vector<std::string>& args, SimConfig& config, std::string& error) {
  bool mediaGiven = false;
  bool ispGiven = false;
  bool channelFile = false;
  uint32_t members = 0;
  uint32_t subs = kDefaultGeneratedSubs;
  bool subsGiven = false;
  bool big = false;
  uint32_t channels = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits, so "--fault=drop=3" gives the value "drop=3". A word that does
    // not start with "--" is left whole and is reported as unknown below.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const bool flag = name == "--zip" || name == "--voice-echo" || name == "--resend-via-speaker" ||
                      name == "--big-channel" || name == "--dl-wrap";
    // Checked before a value is taken, so that an unknown option is named itself and does not
    // swallow the word after it.
    if (!takesValue(name) && !flag) {
      error = "unknown option \"" + name + "\"";
      return false;
    }
    if (takesValue(name) && !hasValue) {
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return false;
      }
      // Advances the loop's own index, so the value is not read again as an option. The next word
      // is taken as it is, even when it starts with "--".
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
      // Zero is refused here because 0 in `members` means that the option was not given.
      if (!parseU32(value, n) || n == 0 || n > most) {
        error = name + " needs a number from 1 to " + std::to_string(most);
        return false;
      }
      (isMembers ? members : subs) = n;
      // `subs` has a default, so its value cannot tell whether --subs was given; the check after
      // the loop needs to know.
      subsGiven = subsGiven || !isMembers;
    } else if (name == "--big-channel") {
      big = true;
    } else if (name == "--channels") {
      if (!parseU32(value, channels) || channels == 0 || channels > kMaxNumberedChannels) {
        error = "--channels needs a number from 1 to " + std::to_string(kMaxNumberedChannels);
        return false;
      }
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
      // The defaults were cleared by the first --media, so a name such as A may be used again;
      // only the proxies given on the command line are compared.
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
    } else if (name == "--isp") {
      // The first one replaces the default responders.
      if (!ispGiven)
        config.isps.clear();
      ispGiven = true;
      IspResponderDesc desc;
      if (!parseIspDesc(value, desc, error))
        return false;
      for (const IspResponderDesc& other : config.isps) {
        if (other.id == desc.id) {
          error = "ISP " + std::to_string(desc.id) + " named twice";
          return false;
        }
      }
      if (config.isps.size() == kMaxIspResponders) {
        error = "at most " + std::to_string(kMaxIspResponders) + " ISP responders";
        return false;
      }
      config.isps.push_back(desc);
    } else if (name == "--seconds") {
      uint32_t seconds = 0;
      if (!parseU32(value, seconds) || seconds == 0 || seconds > kMaxSeconds) {
        error = "--seconds needs a number from 1 to 86400";
        return false;
      }
      // Cannot overflow: the most is 86400 * 1000 = 86400000, far below the 32-bit limit.
      config.lifetimeMs = seconds * 1000;
    } else if (name == "--login-value") {
      if (!parseU32(value, config.loginValue)) {
        error = "--login-value needs a number";
        return false;
      }
    } else if (name == "--voice-echo") {
      config.voiceEcho = true;
    } else if (name == "--app") {
      const size_t colon = value.find(':');
      SimApp app;
      uint32_t version = 0;
      // "12:3" splits into app 12 and version 3. The colon test stands first, so the two pieces
      // are cut only when there is a colon.
      if (colon == std::string::npos || !parseU32(value.substr(0, colon), app.id) ||
          !parseU32(value.substr(colon + 1), version) || (version != 2 && version != 3)) {
        error = "--app needs ID:V, V being 2 or 3";
        return false;
      }
      app.version = static_cast<int>(version);
      config.apps.push_back(app);
    } else if (name == "--service-types") {
      if (!parseServiceTypes(value, config.serviceTypes, error))
        return false;
    } else if (name == "--relay-hops") {
      if (!parseRelayHops(value, config.probeRelay.hops, error))
        return false;
    } else if (name == "--relay-ms") {
      if (!parseRelayMs(value, config.probeRelay.hopMs, error))
        return false;
    } else if (name == "--dl-wrap") {
      config.dlWrap = true;
    } else if (name == "--resend-via-speaker") {
      config.resendViaSpeaker = true;
    } else if (name == "--voice-ack") {
      if (!parseU32(value, config.voiceAckLimit) || config.voiceAckLimit == 0 ||
          config.voiceAckLimit > 0xFFFF) {
        error = "--voice-ack needs a number from 1 to 65535";
        return false;
      }
    } else {
      // The name tests above let only known options through, so what remains here is --zip. A new
      // option needs a branch of its own before this one, or it would switch compression on.
      config.zipChannelInfo = true;
    }
  }
  // The generated channels are built only now, when it is known which of the exclusive options
  // were given.
  if (channels != 0) {
    if (channelFile || members != 0) {
      error = std::string("--channels and ") + (channelFile ? "--channel" : "--members") +
              " exclude each other";
      return false;
    }
    // The first channel is the main one and the rest go to moreChannels: --channels 3 gives number
    // 0 here and numbers 1 and 2 there.
    config.channel = numberedChannel(0);
    config.moreChannels.clear();
    for (uint32_t k = 1; k < channels; ++k)
      config.moreChannels.push_back(numberedChannel(k));
  }
  // --subs and --big-channel only shape a generated channel, so without --members they would have
  // no effect and are refused.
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
    // Replaces the whole channel, which is why --channel was excluded just above.
    config.channel = generatedChannel(members, subs, big);
  }
  return true;
}

}  // namespace proxysim
