/*
 * Checks the encoders and decoders against vectors written in all four forms, the strict decoders'
 * refusals with the offset of the first bad byte, and the lenient decoder's tolerance.
 * DecodeBase64StdInto is compared with DecodeBase64Std over valid and broken texts, both into a
 * separate buffer and in place; on failure its intact offset plus the strict decoder's offset on
 * the remaining text must equal the strict offset for the whole.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Consecutive byte values cast to char; range(200, 32) gives bytes 200 to 231.
std::string range(int pFrom, int pCount) {
  std::string aOut;
  for (int i = 0; i < pCount; i++) aOut += (char)(pFrom + i);
  return aOut;
}

struct Vector {
  // std is padded standard, rawStd unpadded standard, rawURL unpadded URL-safe, url padded
  // URL-safe; only the lenient decoder is given rawStd and url.
  std::string data, std, rawStd, rawURL, url;
};

// 32 bytes make ten full groups and two left over, so 43 characters plus one '='.
const Vector sVectors[] = {
    {"", "", "", "", ""},
    {"f", "Zg==", "Zg", "Zg", "Zg=="},
    {"fo", "Zm8=", "Zm8", "Zm8", "Zm8="},
    {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg", "Zm9vYg=="},
    {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
    // The two alphabets differ only in the last two letters.
    {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_", "-_-_"},
    {"\xfb\xff", "+/8=", "+/8", "-_8", "-_8="},
    {range(200, 32), "yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5uc=", "yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5uc",
     "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc", "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc="},
};

TEST(Base64, EncodesAndDecodesInAllForms) {
  for (const auto& v : sVectors) {
    EXPECT_EQ(Base64Std(v.data), v.std);
    EXPECT_EQ(Base64RawURL(v.data), v.rawURL);
    EXPECT_EQ(DecodeBase64Std(v.std), v.data) << v.std;
    EXPECT_EQ(DecodeBase64RawURL(v.rawURL), v.data) << v.rawURL;
    for (const auto& aText : {v.std, v.rawStd, v.rawURL, v.url}) EXPECT_EQ(DecodeBase64Lenient(aText), v.data) << aText;
  }
}

TEST(Base64, StrictDecodersRejectWithOffset) {
  struct Case {
    bool url;  // DecodeBase64RawURL, else DecodeBase64Std
    std::string text;
    size_t offset;
  };
  // A short or half-padded group reports where it began, so "Zm9vYg" gives 4; set unused bits
  // report the last data character, so "Zh==" gives 1 and "Zm9=" gives 2.
  const Case aCases[] = {
      // standard, padded
      {false, "Zg", 0},         // padding missing
      {false, "Zm9vYg", 4},
      {false, "Zm9vYg=", 4},    // half the padding
      {false, "Zm9vY", 4},
      {false, "Zm9v!A==", 4},
      {false, "!m9vY", 0},      // the first bad byte, not the length
      {false, "Zm9v-_8=", 4},   // URL alphabet
      {false, "Zm9v\nYmFy", 4}, // nothing is skipped
      {false, "Z===", 1},
      {false, "====", 0},
      {false, "Zm8==", 4},      // surplus padding
      {false, "Zg=A", 3},
      {false, "Zg==Zg==", 4},   // data after the padding
      {false, "Zh==", 1},       // unused bits set
      {false, "Zm9=", 2},
      // URL-safe, unpadded
      {true, "Zg==", 2},
      {true, "Zm9vY", 4},
      {true, "!m9vY", 0},
      {true, "+/8", 0},
      {true, "Zm9v/A", 4},
      {true, "Zh", 1},
      {true, "Zm9", 2},
  };
  for (const auto& c : aCases) {
    // The sentinel shows that the offset was written.
    size_t aOffset = 12345;
    auto aDecoded = c.url ? DecodeBase64RawURL(c.text, &aOffset) : DecodeBase64Std(c.text, &aOffset);
    EXPECT_FALSE(aDecoded.has_value()) << c.text;
    EXPECT_EQ(aOffset, c.offset) << c.text;
  }
}

TEST(Base64, LenientDecoderTakesEitherAlphabetAndPadding) {
  const std::string aKey = range(200, 32);
  for (std::string aText : {"yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc", "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc=",
                            "yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5uc", "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5uc"})
    EXPECT_EQ(DecodeBase64Lenient(aText), aKey) << aText;
  // "Zg=" is completed to "Zg==" before strict decoding.
  EXPECT_EQ(DecodeBase64Lenient("Zg="), "f");
  for (std::string aBad : {"Z", "Zm9v!", "Zg===", "Zm9v Yg", "Zg==Zg"}) {
    size_t aOffset = 12345;
    EXPECT_FALSE(DecodeBase64Lenient(aBad, &aOffset).has_value()) << aBad;
    // The offset refers to the text with its padding completed, so it may lie up to three past the
    // input.
    EXPECT_LT(aOffset, aBad.size() + 3) << aBad;
  }
}

// The one-pass decoder accepts exactly what the strict one accepts, with the
// same bytes, also when decoding in place.
TEST(Base64, DecodeIntoAgreesWithTheStrictDecoder) {
  std::vector<std::string> aTexts = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "+/+/", "+/8=",
                                     "Zh==", "Zm9=", "Zg=", "Zg", "Z===", "====", "Zm9v\n", "Zm=v", "Zm9vYg=a",
                                     "Zm9v Zm9v", "Zm9vZm9-", std::string("Zm9v\0m9v", 8)};
  // The byte count wraps modulo 256, so size 1000 encodes 232 bytes.
  for (int aSize : {1, 2, 3, 4, 5, 6, 47, 48, 1000}) aTexts.push_back(Base64Std(range(aSize * 7, aSize % 256)));
  std::string aLong = Base64Std(std::string(3000, '\xa5') + range(0, 256));
  aTexts.push_back(aLong);
  // A '.' deep in a long text, after many groups that decode.
  aLong[1234] = '.';
  aTexts.push_back(aLong);
  // Every byte value at places the wide and the narrow paths read.
  std::string aValid = Base64Std(range(7, 600));
  for (int c = 0; c < 256; c++)
    for (size_t aAt : {size_t(5), size_t(31), size_t(32), size_t(400), aValid.size() - 3}) {
      aTexts.push_back(aValid);
      aTexts.back()[aAt] = char(c);
    }
  for (const std::string& aText : aTexts) {
    size_t aWantBad = 0;
    auto aStrict = DecodeBase64Std(aText, &aWantBad);
    // On failure the buffer takes the text's size, more than any partial output needs.
    std::string aOut(aStrict ? aStrict->size() : aText.size(), '\0');
    auto aSize = DecodeBase64StdInto(aText.data(), aText.size(), aOut.data());
    ASSERT_EQ(aSize.has_value(), aStrict.has_value()) << aText;
    std::string aInPlace = aText;
    size_t aIntact = 0;
    auto aInPlaceSize = DecodeBase64StdInto(aInPlace.data(), aInPlace.size(), aInPlace.data(), &aIntact);
    ASSERT_EQ(aInPlaceSize, aSize) << aText;
    if (!aStrict) {
      // The text left intact tells the same bad byte.
      size_t aBad = 0;
      ASSERT_EQ(aIntact % 4, 0u);
      EXPECT_FALSE(DecodeBase64Std(std::string_view(aInPlace).substr(aIntact), &aBad)) << aText;
      // The intact offset is a group boundary, and the strict decoder on the text from there finds
      // the bad byte at the same absolute offset.
      EXPECT_EQ(aIntact + aBad, aWantBad) << aText;
      continue;
    }
    EXPECT_EQ(aOut.substr(0, *aSize), *aStrict) << aText;
    EXPECT_EQ(aInPlace.substr(0, *aSize), *aStrict) << aText;
  }
}

}  // namespace
}  // namespace platform
