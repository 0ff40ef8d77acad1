// One HTTPS GET that gives up after three seconds and never follows a
// redirect, for looking at how a URL answers.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace pin {

struct ProbeReply {
  long status = 0;
  std::string redirectURL;  // the absolute target when the reply is a redirect
  common::Error error;      // transport failure
};

// pHeaders are "Name: value" lines. The reply body is read and dropped.
ProbeReply ProbeGET(const std::string& pURL, const std::vector<std::string>& pHeaders = {});

// Host part of an absolute URL without its port or IPv6 brackets; empty when
// it does not parse.
std::string URLHostname(const std::string& pURL);

// Lower-case scheme of an absolute URL, or the parser's error.
common::Result<std::string> URLScheme(const std::string& pURL);

}  // namespace pin
