// Proxy URLs come from the environment and may carry a user name and
// password. No line the tool prints may show the password: URLs it shows are
// masked here, and so are texts (libcurl's errors) that may quote them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Every proxy variable, in every spelling, that libcurl or the chain dials read.
const std::vector<const char*>& ProxyVariables();

// pURL with the password of its user part replaced by "*****", as in
// "http://user:*****@proxy:3128". Read by its shape alone, so a URL that does
// not parse (a bad port, no host, an unclosed bracket) is masked too.
std::string MaskURLCredentials(std::string_view pURL);

// pText with every proxy password of the environment masked, however the text
// quotes it: the whole URL, its user part, or the password alone, also
// percent-decoded.
std::string MaskProxyCredentials(std::string_view pText);

// What libcurl says of a failed transfer (its error buffer, else the text of
// its code, a CURLcode), masked as above: libcurl's texts may quote a proxy URL.
std::string CurlErrorText(const char* pErrorBuffer, int pCode);

}  // namespace platform
