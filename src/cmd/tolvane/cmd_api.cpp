/*
 * Implements the "api" subcommand. It declares the flags and rejects each conflicting or misplaced
 * combination before any API call. It then runs the requested API-domain operations in a fixed
 * order: setAll, getAll, add, remove, list, check, set wildcard mode and show wildcard mode. The
 * first failing operation stops the rest. Options both declares the flags and holds pointers to
 * their parsed values.
 */
#include "api/apis.h"
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "pin/records.h"
#include "platform/url.h"

namespace cmd {
namespace {

// flags must stay the first member. Each later default member initializer registers a flag through
// it, and members initialize in declaration order.
struct Options {
  common::FlagSet& flags;
  common::SingleString* add = flags.Single("add", "adds an API with the given domain");
  common::SingleString* remove = flags.Single("remove", "removes API with the given domain");
  common::SingleString* getAll =
      flags.Single("getAll", "gets all the API configurations and writes them to the specified JSON file",
                   "get option used multiple times", common::ValueIs::Path);
  common::SingleString* setAll = flags.Single("setAll", "sets all the API configurations from the specified JSON file",
                                              "set option used multiple times", common::ValueIs::Path);
  common::SingleString* pinType =
      flags.Single("pinType", "sets the type of pin to be obtained, either matching, local, remote or none");
  common::SingleString* port = flags.Single("port", "sets the port for probing if not 443");
  bool* noToken =
      flags.Bool("noTolvaneToken", "indicates an added API domain does not need to be protected with an Tolvane token");
  bool* jwe = flags.Bool("jwe", "makes an added API use encrypted Tolvane tokens");
  bool* allowWeb = flags.Bool("allowWeb", "allows an added API to be used with web attestation");
  common::SingleString* keySetKID =
      flags.Single("keySetKID", "makes an added API use the specified key ID from the keyset");
  bool* list = flags.Bool("list", "list the API domains");
  bool* check = flags.Bool("check", "check the API domains and their pins");
  common::SingleString* setWildcard =
      flags.Single("setWildcardMode", "sets wildcard Tolvane token generation to be either on or off");
  bool* getWildcard = flags.Bool("getWildcardMode", "shows if wildcard Tolvane token generation is on or off");
};

common::Error cmdAPI(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                     common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  // Building Options registers each flag on aFlags before parsing.
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  // A help request prints the flag list and succeeds without running anything.
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  const bool aAdding = o.add->given();
  // Each option that applies only to adding is refused without -add, before any operation runs.
  if (o.pinType->given() && !aAdding) return common::Fail("illegal use of pinType option");
  if (*o.noToken && !aAdding) return common::Fail("noTolvaneToken cannot be used unless adding an API domain");
  if (*o.jwe && !aAdding) return common::Fail("jwe cannot be used unless adding an API domain");
  if (*o.allowWeb && !aAdding) return common::Fail("allowWeb cannot be used unless adding an API domain");
  if (o.keySetKID->given() && !aAdding) return common::Fail("keySetKID cannot be used unless adding an API domain");
  // Among the adding options, keySetKID excludes jwe, and noTolvaneToken excludes jwe, allowWeb
  // and keySetKID.
  if (o.keySetKID->given() && *o.jwe) return common::Fail("keySetKID cannot be used with jwe option");
  if (*o.noToken && (*o.jwe || *o.allowWeb || o.keySetKID->given()))
    return common::Fail("noTolvaneToken cannot be used with jwe, allowWeb or keySetKID options");
  if (o.setAll->given() && (aAdding || o.remove->given()))
    return common::Fail("setAll cannot be used with add or remove options");
  // "default" is sent when no pinType is given; a given value must be one of the four named types.
  std::string aPinTypeValue = "default";
  if (o.pinType->given()) {
    const std::string& v = o.pinType->value();
    if (v != "matching" && v != "none" && v != "local" && v != "remote")
      return common::Fail("illegal pinType option " + v);
    aPinTypeValue = v;
  }
  // The port is refused only with -pinType none; with the default or any other type it is allowed.
  if (o.port->given() && aPinTypeValue == "none") return common::Fail("port option cannot be used with -pinType none");
  // The added domain must pass as a single path segment before any request is made.
  if (aAdding)
    if (auto s = platform::PathSegment(o.add->value(), "add option"); !s) return s.error();

  if (o.setAll->given())
    if (auto e = api::SetAPIs(pToken, o.setAll->value())) return e;
  if (o.getAll->given())
    if (auto e = api::GetAPIs(pToken, o.getAll->value())) return e;
  if (aAdding) {
    // Without -port, the port is parsed from "443".
    auto aPortNumber = pin::ParsePort(o.port->given() ? o.port->value() : "443");
    if (!aPortNumber) return aPortNumber.error();
    if (auto e = api::AddNewAPIDomain(pToken, o.add->value(), aPinTypeValue, *o.jwe, o.keySetKID->value(), *o.noToken,
                                      *aPortNumber, *o.allowWeb))
      return e;
  }
  if (o.remove->given())
    if (auto e = api::RemoveAPIDomain(pToken, o.remove->value())) return e;
  if (*o.list)
    if (auto e = api::ListAPIs(pToken)) return e;
  if (*o.check)
    if (auto e = api::CheckAPIs(pToken)) return e;
  // The wildcard value is checked here, after the earlier operations of this run have already been
  // done.
  if (o.setWildcard->given()) {
    const std::string& v = o.setWildcard->value();
    if (v != "on" && v != "off") return common::Fail("wildcard mode must be set to either on or off");
    if (auto e = api::SetWildcardMode(pToken, v == "on")) return e;
  }
  if (*o.getWildcard)
    if (auto e = api::ShowWildcardMode(pToken)) return e;
  return {};
}

}  // namespace

// Registers the command under the word "api", with its flag declarations and run function.
extern const Command sAPICommand = {
    .word = "api",
    .description = "manage the API domains to be protected with Tolvane",
    .declare = DeclareOptions<Options>,
    .run = cmdAPI,
};

}  // namespace cmd
