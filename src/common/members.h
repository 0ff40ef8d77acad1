// Records declared once. Beside its struct, each record has a member table: a
// function `Members(const T*)`, found by argument-dependent lookup, that gives
// the record's name in errors and, per member, its JSON key, a pointer to the
// member and its rules:
//
//   constexpr auto Members(const Config*) {
//     return common::MemberTable("monitoring configuration",
//         common::Field("sendDailyMonitoring", &Config::SendDailyMonitoring),
//         common::Field("alertRecipient", &Config::AlertRecipient, common::sOmitEmpty));
//   }
//
// DecodeRecord, EncodeRecord and CopyMembers walk the table: members are
// decoded with the one reply decoder's member readers (so its error texts)
// and encoded in table order.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/reply.h"

namespace common {

// Rules of a member; combine with |.
enum MemberRule : unsigned {
  sPlain = 0,
  sOmitEmpty = 1u << 0,      // not encoded when it holds its default ("", false, 0, no items)
  sNullWhenEmpty = 1u << 1,  // a list encoded as null when it has no items
  sDecodeOnly = 1u << 2,     // given by the service, never sent
  // An unsigned member whose negative value reads "number out of range"
  // rather than "negative number".
  sNegativeOutOfRange = 1u << 3,
  // A map whose entry names are quoted in errors up to 32 bytes, not 24.
  sLongEntryNames = 1u << 4,
};

template <class R, class T>
struct Member {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*field;
  unsigned rules;
};

template <class R, class T>
constexpr Member<R, T> Field(std::string_view pKey, T R::*pField, unsigned pRules = sPlain) {
  return {pKey, pField, pRules};
}

template <class... M>
struct Table {
  std::string_view record;  // names the record in decoder errors
  std::tuple<M...> members;
};

template <class... M>
constexpr Table<M...> MemberTable(std::string_view pRecord, M... pMembers) {
  return {pRecord, std::tuple<M...>(pMembers...)};
}

template <class T>
concept Described = requires { Members(static_cast<const T*>(nullptr)); };

template <Described T>
constexpr auto TableOf() {
  return Members(static_cast<const T*>(nullptr));
}

namespace members_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

bool SameKey(std::string_view a, std::string_view b);

}  // namespace members_detail

template <Described T>
Error DecodeInto(const nlohmann::json& pValue, T& pOut, const std::string& pWhat);

// One present, non-null value into pOut; pWhat names it in errors.
template <class T>
Error DecodeValue(const nlohmann::json& pValue, T& pOut, const std::string& pWhat, unsigned pRules = sPlain) {
  using namespace members_detail;
  if constexpr (std::is_same_v<T, std::string>) {
    return value::String(pValue, pOut, pWhat);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value::Bool(pValue, pOut, pWhat);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return value::Int64(pValue, pOut, pWhat);
  } else if constexpr (std::is_same_v<T, double>) {
    return value::Double(pValue, pOut, pWhat);
  } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>) {
    uint64_t aValue = pOut;
    if (auto e = value::Unsigned(pValue, std::numeric_limits<T>::max(), aValue, pWhat,
                                 (pRules & sNegativeOutOfRange) != 0))
      return e;
    pOut = static_cast<T>(aValue);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return value::StringList(pValue, pOut, pWhat);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type aValue{};
    if (auto e = DecodeValue(pValue, aValue, pWhat, pRules)) return e;
    pOut = std::move(aValue);
  } else if constexpr (IsMap<T>::value) {
    if (auto e = ExpectObject(pValue, pWhat)) return e;
    T aMap;
    for (const auto& [aName, aItem] : pValue.items()) {
      typename T::mapped_type aValue{};
      const std::string aEntry = Excerpt(aName, (pRules & sLongEntryNames) ? 32 : 24);
      if (auto e = DecodeValue(aItem, aValue, pWhat + ": " + aEntry, pRules)) return e;
      aMap[aName] = std::move(aValue);
    }
    pOut = std::move(aMap);
  } else if constexpr (IsVector<T>::value) {
    if (auto e = ExpectArray(pValue, pWhat)) return e;
    T aList;
    for (const auto& aItem : pValue) {
      typename T::value_type aValue{};
      if (auto e = DecodeValue(aItem, aValue, pWhat + " item", pRules)) return e;
      aList.push_back(std::move(aValue));
    }
    pOut = std::move(aList);
  } else if constexpr (Described<T>) {
    return DecodeInto(pValue, pOut, pWhat);
  } else {
    static_assert(!sizeof(T), "no JSON form for this member type");
  }
  return {};
}

// The members of an object into pOut: absent or null members keep their
// defaults. pWhat names the object in errors ("<what>: <key>: ...").
template <Described T>
Error DecodeInto(const nlohmann::json& pValue, T& pOut, const std::string& pWhat) {
  if (auto e = ExpectObject(pValue, pWhat)) return e;
  Error aError;
  std::apply(
      [&](const auto&... m) {
        auto one = [&](const auto& pMember) {
          if (aError) return;
          const auto* v = member::Find(pValue, pMember.key);
          if (!v) return;
          aError = DecodeValue(*v, pOut.*(pMember.field), MemberWhat(pWhat, pMember.key), pMember.rules);
        };
        (one(m), ...);
      },
      TableOf<T>().members);
  return aError;
}

template <Described T>
Result<T> DecodeRecord(const nlohmann::json& pValue, const std::string& pWhat) {
  T aRecord{};
  if (auto e = DecodeInto(pValue, aRecord, pWhat)) return e;
  return aRecord;
}
template <Described T>
Result<T> DecodeRecord(const nlohmann::json& pValue) {
  return DecodeRecord<T>(pValue, std::string(TableOf<T>().record));
}
// A whole reply body holding one record.
template <Described T>
Result<T> DecodeRecordReply(std::string_view pBody) {
  const std::string aWhat(TableOf<T>().record);
  auto aParsed = DecodeReplyObject(pBody, aWhat);
  if (!aParsed) return aParsed.error();
  return DecodeRecord<T>(*aParsed, aWhat);
}

// An item of a list whose members are named after the record's table, not
// the item: "<item what>: expected an object", "<record>: <key>: ...".
template <Described T>
Result<T> DecodeItem(const nlohmann::json& pItem, const std::string& pItemWhat) {
  if (auto e = ExpectObject(pItem, pItemWhat)) return e;
  return DecodeRecord<T>(pItem);
}
template <Described T>
Result<std::vector<T>> DecodeItems(const nlohmann::json& pList, const std::string& pListWhat,
                                   const std::string& pItemWhat) {
  if (auto e = ExpectArray(pList, pListWhat)) return e;
  std::vector<T> aItems;
  for (const auto& aItem : pList) {
    auto aDecoded = DecodeItem<T>(aItem, pItemWhat);
    if (!aDecoded) return aDecoded.error();
    aItems.push_back(std::move(*aDecoded));
  }
  return aItems;
}
// A whole reply body holding such a list.
template <Described T>
Result<std::vector<T>> DecodeItemsReply(std::string_view pBody, const std::string& pListWhat,
                                        const std::string& pItemWhat) {
  auto aParsed = DecodeReply(pBody);
  if (!aParsed) return aParsed.error();
  return DecodeItems<T>(*aParsed, pListWhat, pItemWhat);
}

template <class T>
bool IsEmptyValue(const T& pValue) {
  using namespace members_detail;
  if constexpr (IsOptional<T>::value) return !pValue.has_value();
  else if constexpr (IsVector<T>::value || IsMap<T>::value || std::is_same_v<T, std::string>) return pValue.empty();
  else if constexpr (std::is_arithmetic_v<T>) return pValue == T{};
  else return false;
}

template <Described T>
ojson EncodeRecord(const T& pRecord);

template <class T>
ojson EncodeValue(const T& pValue, unsigned pRules = sPlain) {
  using namespace members_detail;
  if constexpr (IsOptional<T>::value) {
    return pValue ? EncodeValue(*pValue, pRules) : ojson(nullptr);
  } else if constexpr (IsMap<T>::value) {
    ojson j = ojson::object();
    for (const auto& [k, v] : pValue) j[k] = EncodeValue(v, pRules);
    return j;
  } else if constexpr (IsVector<T>::value) {
    if ((pRules & sNullWhenEmpty) && pValue.empty()) return nullptr;
    ojson j = ojson::array();
    for (const auto& v : pValue) j.push_back(EncodeValue(v, pRules));
    return j;
  } else if constexpr (Described<T>) {
    return EncodeRecord(pValue);
  } else {
    return ojson(pValue);
  }
}

// The members in table order.
template <Described T>
ojson EncodeRecord(const T& pRecord) {
  ojson j = ojson::object();
  std::apply(
      [&](const auto&... m) {
        auto one = [&](const auto& pMember) {
          if (pMember.rules & sDecodeOnly) return;
          const auto& v = pRecord.*(pMember.field);
          if ((pMember.rules & sOmitEmpty) && IsEmptyValue(v)) return;
          j[std::string(pMember.key)] = EncodeValue(v, pMember.rules);
        };
        (one(m), ...);
      },
      TableOf<T>().members);
  return j;
}

// The record to send made from the record read: every member of To that
// From has under the same key (letter case aside) and of the same type.
template <Described To, Described From>
To CopyMembers(const From& pFrom) {
  To aTo{};
  std::apply(
      [&](const auto&... pTo) {
        auto one = [&](const auto& t) {
          std::apply(
              [&](const auto&... pFromMembers) {
                auto match = [&](const auto& f) {
                  using TT = typename std::decay_t<decltype(t)>::Type;
                  using FT = typename std::decay_t<decltype(f)>::Type;
                  if constexpr (std::is_same_v<TT, FT>) {
                    if (members_detail::SameKey(t.key, f.key)) aTo.*(t.field) = pFrom.*(f.field);
                  }
                };
                (match(pFromMembers), ...);
              },
              TableOf<From>().members);
        };
        (one(pTo), ...);
      },
      TableOf<To>().members);
  return aTo;
}

}  // namespace common
