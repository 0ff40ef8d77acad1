/*
 * Carries out the forcepass commands against the management service. The three device-list
 * operations hand the shared forcefail list helpers sDevices, which holds this list's path and the
 * phrases that name it in errors. The development key is read with a GET and replaced with a PUT.
 * Every function returns an empty Error on success and the failing Error otherwise.
 */
#include "forcepass/forcepass.h"

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "common/reply.h"
#include "device/device_id.h"
#include "forcefail/forcefail.h"

namespace forcepass {
namespace {

const forcefail::DeviceList sDevices{"/forcepass/devices/", "adding forcepass device",
                                     "removing a forcepass device", "getting forcepass devices"};

}  // namespace

Error AddDevice(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  // Only adding resolves the typed ID, so a name such as "latest" becomes a concrete device ID
  // before the PUT; removal passes the text through unchanged.
  auto aDeviceID = device::ResolveDeviceID(pToken, pDeviceID);
  if (!aDeviceID) return aDeviceID.error();
  return forcefail::ChangeListDevice(pToken, sDevices, *aDeviceID, true);
}

Error RemoveDevice(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  return forcefail::ChangeListDevice(pToken, sDevices, pDeviceID, false);
}

Error ListDevices(const common::ManagementToken& pToken) { return forcefail::ShowListDevices(pToken, sDevices); }

Error ShowDevKey(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/forcepass/devkey/");
  if (auto e = common::CheckStatus(r, "getting the development key")) return e;
  auto aKey = DecodeForcePassDevKey(r.body);
  if (!aKey) return aKey.error();
  // A reply without devKey decodes to an empty string, which prints the no-key message.
  common::Println(aKey->DevKey.empty() ? "no development key has been set" : aKey->DevKey);
  return {};
}

Error ChangeDevKey(const common::ManagementToken& pToken) {
  // The role check comes before the prompt and the request, so a non-admin token sends nothing.
  if (!pToken.IsAdmin) return common::Fail("chnaging the development key requires an admin role");
  if (auto e = common::Confirm(
          &pToken, {common::ImpactWarning("changing the development key")},
          "development key change aborted"))
    return e;
  auto r = common::DoHTTPRequest(pToken, "PUT", "/forcepass/devkey/");
  if (auto e = common::CheckStatus(r, "changing the forcepass development key")) return e;
  common::Println("successfully changed the development key - any apps using the old one will no longer be forced pass");
  return {};
}

}  // namespace forcepass
