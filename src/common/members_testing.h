// Tests that two codecs of a record agree, on samples made from its member
// table: every member set, none set, each member in turn null, of the wrong
// kind, negative, a fraction, or holding items of the wrong kind, and all
// members from each one on wrong at once.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/members.h"

namespace common::testing {

template <class T>
nlohmann::json SampleValue(int pSeed);

template <Described T>
nlohmann::json SampleObject(int pSeed) {
  nlohmann::json j = nlohmann::json::object();
  int i = pSeed;
  std::apply([&](const auto&... m) { ((j[std::string(m.key)] = SampleValue<typename std::decay_t<decltype(m)>::Type>(++i)), ...); },
             TableOf<T>().members);
  return j;
}

// A value of type T, non-default, varying with pSeed.
template <class T>
nlohmann::json SampleValue(int pSeed) {
  using namespace members_detail;
  if constexpr (std::is_same_v<T, std::string>) return "s" + std::to_string(pSeed);
  else if constexpr (std::is_same_v<T, bool>) return true;
  else if constexpr (std::is_same_v<T, int64_t>) return pSeed % 2 ? -pSeed : pSeed * 1000;
  else if constexpr (std::is_same_v<T, double>) return pSeed + 0.25;
  else if constexpr (std::is_unsigned_v<T>) return uint64_t(pSeed) * 10;
  else if constexpr (IsOptional<T>::value) return SampleValue<typename T::value_type>(pSeed);
  else if constexpr (IsMap<T>::value) {
    nlohmann::json j = nlohmann::json::object();
    j["b" + std::to_string(pSeed)] = SampleValue<typename T::mapped_type>(pSeed + 1);
    j["a" + std::to_string(pSeed)] = SampleValue<typename T::mapped_type>(pSeed + 2);
    return j;
  } else if constexpr (IsVector<T>::value) {
    return nlohmann::json::array(
        {SampleValue<typename T::value_type>(pSeed + 1), SampleValue<typename T::value_type>(pSeed + 2)});
  } else if constexpr (Described<T>) {
    return SampleObject<T>(pSeed * 10);
  } else {
    static_assert(!sizeof(T), "no sample for this member type");
  }
}

// Values that a member of type T must refuse or treat specially.
template <class T>
std::vector<nlohmann::json> OddValues() {
  using namespace members_detail;
  std::vector<nlohmann::json> a = {nullptr, "x", 1, -1, 1.5, true, nlohmann::json::array(),
                                   nlohmann::json::object(), nlohmann::json::array({1}),
                                   nlohmann::json::array({"a", nullptr}), uint64_t(18446744073709551615u),
                                   int64_t(4294967296), 9223372036854775807};
  if constexpr (IsMap<T>::value) {
    for (const auto& v : OddValues<typename T::mapped_type>()) a.push_back({{"k", v}});
    // A long name with bytes to escape: errors quote it cut short.
    for (const auto& v : {nlohmann::json("x"), nlohmann::json(1)})
      a.push_back({{"n\"\xc3\xa4" + std::string(40, 'n'), v}});
  } else if constexpr (IsVector<T>::value && !std::is_same_v<T, std::vector<std::string>>) {
    for (const auto& v : OddValues<typename T::value_type>()) a.push_back(nlohmann::json::array({v}));
  } else if constexpr (IsOptional<T>::value) {
    return OddValues<typename T::value_type>();
  } else if constexpr (Described<T>) {
    auto aFull = SampleObject<T>(1);
    for (const auto& [k, v] : aFull.items())
      for (const auto& o : {nlohmann::json("x"), nlohmann::json(-1), nlohmann::json(nullptr)}) {
        auto c = aFull;
        c[k] = o;
        a.push_back(c);
      }
  }
  return a;
}

template <Described T>
std::vector<nlohmann::json> Samples() {
  std::vector<nlohmann::json> a = {SampleObject<T>(0), nlohmann::json::object(), nullptr, "x",
                                   nlohmann::json::array()};
  auto aFull = SampleObject<T>(0);
  int i = 0;
  std::apply(
      [&](const auto&... m) {
        auto one = [&](const auto& pMember) {
          ++i;
          for (const auto& v : OddValues<typename std::decay_t<decltype(pMember)>::Type>()) {
            auto c = aFull;
            c[std::string(pMember.key)] = v;
            a.push_back(c);
          }
        };
        (one(m), ...);
      },
      TableOf<T>().members);
  // The members from the n-th on all wrong, for each n: the error names the
  // first of them decoded, so these show the order of decoding.
  for (int n = 0; n < i; n++) {
    auto c = aFull;
    int k = 0;
    std::apply([&](const auto&... m) { ((k++ >= n ? void(c[std::string(m.key)] = {{"k", 1.5}}) : void()), ...); },
               TableOf<T>().members);
    a.push_back(c);
  }
  return a;
}

// Every member under its key, rules aside: for comparing records.
template <Described T>
ojson Dump(const T& pRecord) {
  ojson j = ojson::object();
  std::apply([&](const auto&... m) { ((j[std::string(m.key)] = EncodeValue(pRecord.*(m.field))), ...); },
             TableOf<T>().members);
  return j;
}

template <class R>
std::string Outcome(const R& pResult) {
  if (!pResult) return "error: " + pResult.error().text();
  return EncodeJSON(Dump(*pResult));
}

// pOld and pNew: const nlohmann::json& -> Result<T>.
template <Described T, class Old, class New>
void ExpectSameDecoding(Old pOld, New pNew) {
  for (const auto& s : Samples<T>())
    EXPECT_EQ(Outcome(pNew(s)), Outcome(pOld(s))) << TableOf<T>().record << ": " << s.dump();
}

// pOld and pNew: const T& -> ojson. The records encoded are those the
// samples decode to, and the empty one.
template <Described T, class Old, class New>
void ExpectSameEncoding(Old pOld, New pNew) {
  std::vector<T> aRecords = {T{}};
  for (const auto& s : Samples<T>())
    if (auto r = DecodeRecord<T>(s)) aRecords.push_back(*r);
  for (const auto& r : aRecords) EXPECT_EQ(EncodeJSON(pNew(r)), EncodeJSON(pOld(r))) << EncodeJSON(Dump(r));
}

// The records of type From that the samples decode to, for copy checks.
template <Described From>
std::vector<From> SampleRecords() {
  std::vector<From> aRecords = {From{}};
  for (const auto& s : Samples<From>())
    if (auto r = DecodeRecord<From>(s)) aRecords.push_back(*r);
  return aRecords;
}

}  // namespace common::testing
