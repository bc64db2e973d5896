// Open Sound Control without sockets: the writer's bytes against hand-
// computed packets, the decoder on those packets and on a table of
// malformed datagrams, address patterns, and the address spaces' queues.
#include "chip/lib/util_opsc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chip/util/chip_errmsg.h"
#include "log_capture.h"

namespace {

// The bytes as 32-bit big-endian words in hex, blank-separated.
std::string words(const std::string& bytes) {
  std::string out;
  // Two lowercase digits per byte, with a blank before every fourth byte except the first. For
  // example, bytes 2f 61 00 00 2c 69 give "2f610000 2c69", and a trailing partial word is left
  // unpadded.
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i && i % 4 == 0) out += ' ';
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Bytes from hex words ("2f610000 2c690000").
std::string bytes(const std::string& hex) {
  // The inverse of words(): each pair of hex digits becomes a byte.
  std::string out;
  // -1 means no high digit is pending. A digit left over at the end is dropped.
  int nibble = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    // Blanks, and any other character outside 0-9 and a-f, including uppercase hex, are skipped,
    // so inputs must be lowercase.
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

// A transmitter that records what it sends (it has no destination: the
// socket send fails quietly, the record is kept).
struct Writer {
  OSC_Transmitter osc;
  std::vector<std::string> sent;
  // Every packet the transmitter sends is also appended to sent, which is how the tests see the
  // bytes.
  Writer() { osc.record_sent(&sent); }
  std::vector<std::string> hex() const {
    std::vector<std::string> out;
    for (const std::string& s : sent) out.push_back(words(s));
    return out;
  }
};

// The 16 bytes each bundle here starts with, as the writer emits them for OSCTT_Immediately().
// Each element that follows carries a 4-byte size word first.
const char kBundleHead[] = "2362756e 646c6500 00000000 00000001";

// ---------------------------------------------------------------------------
// Writer

TEST(OscWriter, MessagesHaveTheHandComputedBytes) {
  struct Case {
    const char* name;
    void (*write)(OSC_Transmitter&);
    // The packets expected, in send order, each as hex words.
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"int and float",
       [](OSC_Transmitter& o) {
         // The address and the tag string are each zero-terminated and padded to a multiple of 4
         // bytes, so each takes one word; each argument takes 4 more bytes.
         o.startMessage("/a", "if");
         o.addInt(1);
         o.addFloat(0.5f);
       },
       {"2f610000 2c696600 00000001 3f000000"}},
      {"string of 3 characters: 4 bytes",
       [](OSC_Transmitter& o) {
         o.startMessage("/s", "s");
         // A string gets a zero terminator and is then padded to a multiple of 4: 3 characters
         // plus 1 is 4 bytes, while 4 characters plus 1 is 5, which pads to 8.
         o.addString("abc");
       },
       {"2f730000 2c730000 61626300"}},
      {"string of 4 characters: 8 bytes",
       [](OSC_Transmitter& o) {
         o.startMessage("/s", "s");
         o.addString("abcd");
       },
       {"2f730000 2c730000 61626364 00000000"}},
      {"empty tag list: complete at once",
       [](OSC_Transmitter& o) { o.startMessage("/e", ""); },
       {"2f650000 2c000000"}},
      {"spec with blanks and commas",
       [](OSC_Transmitter& o) {
         // The single-argument form takes the address and tags in one spec. Blanks and commas
         // between the tags are dropped, so the tag string comes out the same as the two-argument
         // form would give.
         o.startMessage("/x ,i f");
         o.addInt(-2);
         o.addFloat(-1.0f);
       },
       {"2f780000 2c696600 fffffffe bf800000"}},
      {"float 0.1 as the nearest single",
       [](OSC_Transmitter& o) {
         o.startMessage("/f", "f");
         o.addFloat(0.1f);
       },
       {"2f660000 2c660000 3dcccccd"}},
      {"flat bundle: /a ,fi 0.5 1 then /b ,i 2",
       [](OSC_Transmitter& o) {
         // Each element's size word counts only the element: 4 address + 4 tags + 4 float + 4 int
         // = 16 (0x10) for the first, and 12 (0x0c) for the second.
         o.openBundle(OSCTT_Immediately());
         o.startMessage("/a", "fi");
         o.addFloat(0.5f);
         o.addInt(1);
         o.startMessage("/b", "i");
         o.addInt(2);
         o.closeBundle();
       },
       {std::string(kBundleHead) + " 00000010 2f610000 2c666900 3f000000 00000001"
                                   " 0000000c 2f620000 2c690000 00000002"}},
      {"nested bundle: inner size counts its header and messages",
       [](OSC_Transmitter& o) {
         // The inner bundle's size is 16 header bytes + 4 for its element's size word + 12 for the
         // message = 32, which is 0x20.
         o.openBundle(OSCTT_Immediately());
         o.openBundle(OSCTT_Immediately());
         o.startMessage("/a", "i");
         o.addInt(1);
         o.closeBundle();
         o.startMessage("/b", "i");
         o.addInt(2);
         o.closeBundle();
       },
       {std::string(kBundleHead) + " 00000020 " + kBundleHead +
        " 0000000c 2f610000 2c690000 00000001"
        " 0000000c 2f620000 2c690000 00000002"}},
      {"held packets leave on kick",
       [](OSC_Transmitter& o) {
         // Holding keeps the completed packet in the buffer until kickMessage sends it.
         o.holdMessage(true);
         o.startMessage("/h", "i");
         o.addInt(7);
         o.kickMessage();
       },
       {"2f680000 2c690000 00000007"}},
  };
  for (const Case& c : cases) {
    // A fresh Writer per case, so no state carries over from one case to the next.
    Writer w;
    std::vector<std::string> printed = printed_lines([&] { c.write(w.osc); });
    EXPECT_EQ(w.hex(), c.sent) << c.name;
    EXPECT_TRUE(printed.empty()) << c.name << ": " << (printed.empty() ? "" : printed[0]);
    // Every case must leave an empty buffer, which shows the packet went out in full.
    EXPECT_EQ(OSC_packetSize(&w.osc.state()), 0) << c.name;
  }
}

TEST(OscWriter, NothingLeavesBeforeTheLastArgument) {
  Writer w;
  w.osc.startMessage("/a", "if");
  w.osc.addInt(1);
  EXPECT_TRUE(w.sent.empty());
  // The message is sent as soon as its last tagged argument is written, without an explicit send.
  w.osc.addFloat(0.5f);
  EXPECT_EQ(w.sent.size(), 1u);
}

TEST(OscWriter, ThirtySecondBundleIsRefused) {
  Writer w;
  for (int i = 0; i < 31; i++)
    ASSERT_EQ(OSC_openBundle(const_cast<OSCbuf*>(&w.osc.state()), OSCTT_Immediately()), OSC_OK)
        << i;
  OSCbuf* buf = const_cast<OSCbuf*>(&w.osc.state());
  int size = OSC_packetSize(buf);
  // Thirty-one levels are accepted and the next open is refused. The refused open writes nothing
  // and leaves the depth unchanged.
  EXPECT_EQ(OSC_openBundle(buf, OSCTT_Immediately()), OSC_ERR_NESTING);
  EXPECT_STREQ(OSC_errorMessage,
               "Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl.h");
  EXPECT_EQ(OSC_packetSize(buf), size);
  EXPECT_EQ(buf->bundle_depth, 31);
}

TEST(OscWriter, KickMidBundleSendsTheBytesAsTheyAre) {
  Writer w;
  std::vector<std::string> printed = printed_lines([&] {
    w.osc.openBundle(OSCTT_Immediately());
    w.osc.startMessage("/a", "i");
    w.osc.addInt(3);
    // Kicking inside an open bundle prints a warning and still sends.
    w.osc.kickMessage();
  });
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "[chip](via OSC): error -> sending incomplete packet!");
  // The message's size word is still the placeholder.
  EXPECT_EQ(w.hex(), std::vector<std::string>{std::string(kBundleHead) +
                                              " bbbbbbbb 2f610000 2c690000 00000003"});
  // The buffer is emptied even though the packet was incomplete.
  EXPECT_EQ(OSC_packetSize(&w.osc.state()), 0);
}

TEST(OscWriter, MismatchesAreRefusedWithTheirTexts) {
  struct Case {
    const char* name;
    void (*write)(OSC_Transmitter&);
    std::vector<std::string> printed;
    std::vector<std::string> sent;
  };
  // In each case the refused argument is not written; the message can still be completed with the
  // right arguments, and it is then sent as usual.
  const Case cases[] = {
      {"int where a float is expected",
       [](OSC_Transmitter& o) {
         o.startMessage("/a", "fi");
         o.addInt(1);
         o.addFloat(0.5f);
         o.addInt(1);
       },
       {"* Expected i, string now fi",
        "[chip](via OSC): error writing packet: 9 According to the type tag I expected an "
        "argument of a different type."},
       {"2f610000 2c666900 3f000000 00000001"}},
      {"an argument after the last tag",
       [](OSC_Transmitter& o) {
         o.openBundle(OSCTT_Immediately());
         o.startMessage("/a", "i");
         o.addInt(1);
         // Inside a bundle the message is complete after its one int, so the second int is
         // refused. The close then sends the bundle with just the first message.
         o.addInt(2);
         o.closeBundle();
       },
       {"[chip](via OSC): error writing packet: 9 According to the type tag I didn't expect any "
        "more arguments."},
       {std::string(kBundleHead) + " 0000000c 2f610000 2c690000 00000001"}},
      {"closing with arguments missing",
       [](OSC_Transmitter& o) {
         o.openBundle(OSCTT_Immediately());
         o.startMessage("/a", "ii");
         o.addInt(1);
         // This close is refused with nothing printed, because the message still expects an int.
         // The later int completes the message, and the second close sends the bundle with one
         // 16-byte element.
         o.closeBundle();
         o.addInt(2);
         o.closeBundle();
       },
       {},
       {std::string(kBundleHead) + " 00000010 2f610000 2c696900 00000001 00000002"}},
      {"a string where an int is expected",
       [](OSC_Transmitter& o) {
         o.startMessage("/a", "i");
         o.addString("x");
         o.addInt(4);
       },
       {"* Expected s, string now i",
        "[chip](via OSC): error writing packet: 9 According to the type tag I expected an "
        "argument of a different type."},
       {"2f610000 2c690000 00000004"}},
      {"arguments with no message being written",
       [](OSC_Transmitter& o) {
         // Three arguments arrive with no message open: one before anything is written, one after
         // the bundle opens but before its message starts, and one after the bundle has been sent.
         // Each refusal prints the same line.
         o.addInt(1);
         o.openBundle(OSCTT_Immediately());
         o.addFloat(0.5f);
         o.startMessage("/a", "i");
         o.addInt(2);
         o.closeBundle();
         o.addString("x");
         o.startMessage("/b", "i");
         o.addInt(3);
       },
       {"[chip](via OSC): error writing packet: 10 No message is being written; can't write an "
        "argument",
        "[chip](via OSC): error writing packet: 10 No message is being written; can't write an "
        "argument",
        "[chip](via OSC): error writing packet: 10 No message is being written; can't write an "
        "argument"},
       {std::string(kBundleHead) + " 0000000c 2f610000 2c690000 00000002",
        "2f620000 2c690000 00000003"}},
      {"an argument after a held bundle",
       [](OSC_Transmitter& o) {
         o.holdMessage(true);
         o.openBundle(OSCTT_Immediately());
         o.startMessage("/a", "i");
         o.addInt(4);
         o.closeBundle();
         // After the held bundle closes no message is open, so the int is refused; the kick then
         // sends the bundle as it was.
         o.addInt(5);
         o.kickMessage();
       },
       {"[chip](via OSC): error writing packet: 10 No message is being written; can't write an "
        "argument"},
       {std::string(kBundleHead) + " 0000000c 2f610000 2c690000 00000004"}},
      {"a null string",
       [](OSC_Transmitter& o) {
         o.startMessage("/a", "s");
         o.addString(nullptr);
         // The null string is refused, but the empty one is accepted: its terminator alone pads to
         // one zero word.
         o.addString("");
       },
       {"[chip](via OSC): error writing packet: 6 Can't write a null string"},
       {"2f610000 2c730000 00000000"}},
  };
  for (const Case& c : cases) {
    Writer w;
    std::vector<std::string> printed = printed_lines([&] { c.write(w.osc); });
    EXPECT_EQ(printed, c.printed) << c.name;
    EXPECT_EQ(w.hex(), c.sent) << c.name;
  }
}

TEST(OscWriter, ClosingWithArgumentsMissingNamesTheReason) {
  Writer w;
  w.osc.openBundle(OSCTT_Immediately());
  w.osc.startMessage("/a", "ii");
  w.osc.addInt(1);
  OSCbuf* buf = const_cast<OSCbuf*>(&w.osc.state());
  // The refusal that prints nothing in the earlier case is OSC_ERR_TYPE, and it sets this text.
  EXPECT_EQ(OSC_closeBundle(buf), OSC_ERR_TYPE);
  EXPECT_STREQ(OSC_errorMessage, "According to the type tag I expected more arguments.");
}

TEST(OscWriter, AddressAndTagsMustBothFitBeforeEitherIsWritten) {
  char storage[8];
  OSCbuf buf;
  OSC_initBuffer(&buf, sizeof storage, storage);
  // The address alone would fit (8 bytes); with its tags it does not.
  EXPECT_EQ(OSC_writeAddressAndTypes(&buf, "/abcdef", ",i"), OSC_ERR_OVERFLOW);
  EXPECT_EQ(OSC_packetSize(&buf), 0);
  EXPECT_EQ(buf.packet_state, 0);
  // "/a" and ",i" take 4 bytes each: exactly the 8 available.
  EXPECT_EQ(OSC_writeAddressAndTypes(&buf, "/a", ",i"), OSC_OK);
  EXPECT_EQ(OSC_packetSize(&buf), 8);
  // No room for the argument: nothing written, the tag still expected.
  EXPECT_EQ(OSC_writeIntArg(&buf, 1), OSC_ERR_OVERFLOW);
  EXPECT_EQ(OSC_packetSize(&buf), 8);
  ASSERT_NE(buf.type_cursor, nullptr);
  // The refused argument does not advance the tag cursor, so 'i' is still the tag expected next.
  EXPECT_EQ(*buf.type_cursor, 'i');
}

TEST(OscWriter, SpecsOverTheWorkingBufferAreRefused) {
  Writer w;
  // The spec of 509 characters is accepted and sent once its int arrives. Longer specs are
  // refused: 510 in two parts, and 511 in the one-string form. A null address or null tags are
  // refused too, and each refusal prints one line.
  std::string address = "/" + std::string(507, 'a');  // 508 characters
  std::vector<std::string> printed = printed_lines([&] {
    EXPECT_TRUE(w.osc.startMessage(address.c_str(), "i"));  // 509 in all
    w.osc.addInt(1);
    EXPECT_FALSE(w.osc.startMessage(address.c_str(), "ii"));  // 510
    EXPECT_FALSE(w.osc.startMessage((address + "a,i").c_str()));
    EXPECT_FALSE(w.osc.startMessage(nullptr));
    EXPECT_FALSE(w.osc.startMessage("/a", nullptr));
  });
  EXPECT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(printed.size(), 4u);
  EXPECT_EQ(OSC_packetSize(&w.osc.state()), 0);
}

TEST(OscWriter, ASecondAddressNeedsABundle) {
  Writer w;
  w.osc.holdMessage(true);
  w.osc.startMessage("/a", "i");
  w.osc.addInt(1);
  OSCbuf* buf = const_cast<OSCbuf*>(&w.osc.state());
  // One packet holds only one message unless a bundle is open. A second address is refused here,
  // so is a bundle opened inside the message packet, and so is a close with no bundle open.
  EXPECT_EQ(OSC_writeAddress(buf, "/b"), OSC_ERR_NOT_BUNDLE);
  EXPECT_EQ(OSC_openBundle(buf, OSCTT_Immediately()), OSC_ERR_BUNDLE_IN_MSG);
  EXPECT_EQ(OSC_closeBundle(buf), OSC_ERR_NO_BUNDLE);
}

// ---------------------------------------------------------------------------
// Decoder

// A receiver with spaces for the writer's addresses; values read back.
struct Delivery {
  OSC_Receiver receiver;
  // "/a" is registered with both "if" and "fi", so a message reaches a space only when its tags
  // also match.
  OSC_Address_Space a_if{"/a,if"};
  OSC_Address_Space a_fi{"/a,fi"};
  OSC_Address_Space a_i{"/a,i"};
  OSC_Address_Space b_i{"/b,i"};
  OSC_Address_Space s_s{"/s,s"};
  OSC_Address_Space blob{"/blob,bi"};
  Delivery() {
    for (OSC_Address_Space* s : {&a_if, &a_fi, &a_i, &b_i, &s_s, &blob}) receiver.add_address(s);
  }
  // The total queued across all six spaces; the tests expect 0 when nothing was delivered.
  int unread() {
    int n = 0;
    for (OSC_Address_Space* s : {&a_if, &a_fi, &a_i, &b_i, &s_s, &blob}) n += s->unread();
    return n;
  }
};

TEST(OscDecoder, WrittenPacketsRoundTrip) {
  Delivery d;
  Writer w;
  w.osc.startMessage("/a", "if");
  w.osc.addInt(1);
  w.osc.addFloat(0.5f);
  w.osc.startMessage("/s", "s");
  w.osc.addString("abcd");
  w.osc.openBundle(OSCTT_Immediately());
  w.osc.startMessage("/a", "fi");
  w.osc.addFloat(0.25f);
  w.osc.addInt(9);
  w.osc.openBundle(OSCTT_Immediately());
  w.osc.openBundle(OSCTT_Immediately());
  w.osc.startMessage("/b", "i");
  w.osc.addInt(2);
  w.osc.closeBundle();
  w.osc.startMessage("/b", "i");
  w.osc.addInt(3);
  w.osc.closeBundle();
  w.osc.startMessage("/b", "i");
  w.osc.addInt(4);
  w.osc.closeBundle();
  // The two plain messages are each sent when complete, and the outer bundle, which holds both
  // nested ones, is sent on its last close.
  ASSERT_EQ(w.sent.size(), 3u);
  for (const std::string& packet : w.sent) d.receiver.onReceive(packet.data(), (int)packet.size());

  ASSERT_TRUE(d.a_if.next_mesg());
  EXPECT_EQ(d.a_if.next_int(), 1);
  EXPECT_EQ(d.a_if.next_float(), 0.5f);
  ASSERT_TRUE(d.s_s.next_mesg());
  std::string text;
  EXPECT_TRUE(d.s_s.next_string(&text));
  EXPECT_EQ(text, "abcd");
  ASSERT_TRUE(d.a_fi.next_mesg());
  EXPECT_EQ(d.a_fi.next_float(), 0.25f);
  EXPECT_EQ(d.a_fi.next_int(), 9);
  // Three levels deep, in order.
  for (int want : {2, 3, 4}) {
    ASSERT_TRUE(d.b_i.next_mesg()) << want;
    EXPECT_EQ(d.b_i.next_int(), want);
  }
  EXPECT_EQ(d.unread(), 0);
}

TEST(OscDecoder, BlobsAreQueuedButAreNeitherStringsNorInts) {
  Delivery d;
  // A blob tag with a size word of 5, five data bytes padded to 8, and then an int of 7.
  std::string packet = bytes("2f626c6f 62000000 2c626900 00000005 68656c6c 6f000000 00000007");
  d.receiver.onReceive(packet.data(), (int)packet.size());
  ASSERT_TRUE(d.blob.next_mesg());
  std::string text;
  EXPECT_FALSE(d.blob.next_string(&text));  // a blob is no string
  d.blob.next_int();                        // still at the blob: refused too
  // next_mesg took the only message, so nothing is left queued.
  EXPECT_EQ(d.blob.unread(), 0);
}

TEST(OscDecoder, MalformedDatagramsQueueNothing) {
  const std::string good = bytes("2f610000 2c690000 0000002a");
  const std::string head = kBundleHead;
  struct Case {
    const char* name;
    std::string datagram;
  };
  // Bundles nested 70 deep around a good message.
  std::string deep = good;
  // Each pass prepends a bundle header and the big-endian size of what it wraps, which gives 70
  // levels around the good message.
  for (int i = 0; i < 70; i++) {
    uint32_t size = htonl(static_cast<uint32_t>(deep.size()));
    deep = bytes(head) + std::string(reinterpret_cast<const char*>(&size), 4) + deep;
  }
  // Sizes here are byte counts after the header. 0x0b is 11, not a multiple of 4, and 0x10 is 16,
  // more than the 12 bytes that follow.
  std::vector<Case> cases = {
      {"bundle under 16 bytes", bytes("2362756e 646c6500 00000000")},
      {"not #bundle", bytes("2362756e 646c6578 00000000 00000001 0000000c") + good},
      {"element size negative", bytes(head + " fffffff4") + good},
      {"element size unaligned", bytes(head + " 0000000b") + good},
      {"element size past the end", bytes(head + " 00000010") + good},
      {"element size zero", bytes(head + " 00000000") + good},
      {"element size truncated", bytes(head + " 0000")},
      {"address without its zero", bytes("2f612f62 2f632f64")},
      {"tags without their zero", bytes("2f610000 2c696969")},
      {"address filling the message without its zero", bytes("2f616263")},
      {"int past the end", bytes("2f610000 2c690000")},
      {"int cut short", bytes("2f610000 2c690000 000000")},
      {"string without its zero", bytes("2f730000 2c730000 61626364")},
      {"blob size past the end", bytes("2f626c6f 62000000 2c626900 00000064 00000000 00000001")},
      {"blob size negative", bytes("2f626c6f 62000000 2c626900 ffffffff 00000001")},
      {"good message, then a bad element",
       bytes(head + " 0000000c") + good + bytes("0000000c 2f610000 2c690000")},
      {"nested bundle too short", bytes(head + " 00000008 2362756e 646c6500") + good},
      {"nesting over 64 deep", deep},
      {"nothing", std::string()},
  };
  for (const Case& c : cases) {
    Delivery d;
    std::vector<OSC_Message> out;
    // Decoding is all or nothing: even the case with a good first element yields no message.
    EXPECT_FALSE(osc_decode(c.datagram.data(), c.datagram.size(), &out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    d.receiver.onReceive(c.datagram.data(), (int)c.datagram.size());
    EXPECT_EQ(d.unread(), 0) << c.name;
    // The next good datagram still arrives.
    d.receiver.onReceive(good.data(), (int)good.size());
    ASSERT_TRUE(d.a_i.next_mesg()) << c.name;
    EXPECT_EQ(d.a_i.next_int(), 42) << c.name;
  }
}

TEST(OscDecoder, UntypedMessagesMatchNoSpace) {
  Delivery d;
  // The word after the address is not a tag string; none of the six spaces gets anything.
  std::string untyped = bytes("2f610000 0000002a");
  d.receiver.onReceive(untyped.data(), (int)untyped.size());
  EXPECT_EQ(d.unread(), 0);
}

// ---------------------------------------------------------------------------
// Patterns

TEST(OscPattern, MatchesAsTheTableSays) {
  struct Case {
    const char* pattern;
    const char* test;
    bool match;
  };
  const Case cases[] = {
      {"/a/[!b]c", "/a/ac", true},
      {"/a/[!b]c", "/a/!c", true},
      {"/a/[!b]c", "/a/bc", false},
      {"/a/{x,yz}", "/a/x", true},
      {"/a/{x,yz}", "/a/yz", true},
      {"/a/{x,yz}", "/a/", false},
      {"/a/[a-c]", "/a/b", true},
      {"/a/[a-c]", "/a/-", false},
      {"/a/[x-]", "/a/-", true},
      {"/foo/*", "/foo/bar", true},
      {"/foo/bar", "/foo/*", false},
      {"*", "", true},
      {"", "", true},
      {"", "/a", false},
      {"/a?", "/ab", true},
      {"/a?", "/a", false},
      {"/a*b", "/a/x/b", true},
      {"/a*b", "/a/x/c", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"/a\\", "/a", false},
      {"/{ab,a}c", "/ac", true},
      {"/{a,ab}c", "/abc", true},
      {"**/z", "/y/z", true},
      {"/[]x", "/x", false},
      {"*{a,b}*{c,d}", "xxbyyd", true},
  };
  for (const Case& c : cases) {
    // The table is run through PatternMatch, the free function.
    EXPECT_EQ(PatternMatch(c.pattern, c.test), c.match) << c.pattern << " vs " << c.test;
  }
}

TEST(OscPattern, MalformedPatternsPrintAndFail) {
  struct Case {
    const char* pattern;
    const char* line;
  };
  const Case cases[] = {
      {"/a[bc", "[chip](via OSC): unterminated [ in pattern \".../[bc/...\""},
      {"/a{b,c", "[chip](via OSC): unterminated { in pattern \".../{b,c/...\""},
      {"/a]b", "[chip](via OSC): spurious ] in pattern \".../]b/...\""},
      {"/a}", "[chip](via OSC): spurious } in pattern \".../}/...\""},
  };
  for (const Case& c : cases) {
    bool matched = true;
    std::vector<std::string> printed =
        printed_lines([&] { matched = PatternMatch(c.pattern, "/ab"); });
    EXPECT_FALSE(matched) << c.pattern;
    EXPECT_EQ(printed, std::vector<std::string>{c.line}) << c.pattern;
  }
}

TEST(OscPattern, StarsAgainstALongAddressTakeLinearSteps) {
  // "*a*a...*a*b" against 4,000 characters: exponential for a naive
  // backtracking matcher, a few thousand steps here.
  std::string pattern;
  for (int i = 0; i < 200; i++) pattern += "*a";
  pattern += "*b";
  std::string address(4000, 'a');
  OSC_Pattern p;
  ASSERT_TRUE(p.compile(pattern.c_str()));
  EXPECT_FALSE(p.match(address.data(), address.size()));
  // exhausted() false means the answer came from the match itself, not from running out of steps.
  EXPECT_FALSE(p.exhausted());
  // The pattern is 402 characters, so the bound is 4 × (402 + 4000) = 17,608 steps.
  EXPECT_LT(p.steps(), 4 * (pattern.size() + address.size()));
  address.back() = 'b';
  EXPECT_TRUE(p.match(address.data(), address.size()));
  EXPECT_LT(p.steps(), 4 * (pattern.size() + address.size()));
  // Stars between variable-length alternatives keep their records too.
  pattern.clear();
  // The 100 alternatives of one or two a's mean the stars can no longer skip a fixed number of
  // characters.
  for (int i = 0; i < 100; i++) pattern += "*{a,aa}";
  pattern += "*b";
  ASSERT_TRUE(p.compile(pattern.c_str()));
  address.back() = 'a';
  EXPECT_FALSE(p.match(address.data(), address.size()));
  EXPECT_FALSE(p.exhausted());
}

TEST(OscPattern, AStepBudgetBoundsAnyPattern) {
  // Alternatives without stars: every split of the a's is a path.
  std::string pattern;
  // With no star, each way of splitting the 90 a's into ones and twos is a separate path, and
  // there are far too many to try.
  for (int i = 0; i < 60; i++) pattern += "{a,aa}";
  pattern += "b";
  std::string address(90, 'a');
  OSC_Pattern p;
  ASSERT_TRUE(p.compile(pattern.c_str()));
  EXPECT_FALSE(p.match(address.data(), address.size()));
  // Giving up at the budget counts as no match, and exhausted() reports it. The step count may
  // pass the budget by one at most.
  EXPECT_TRUE(p.exhausted());
  EXPECT_LE(p.steps(), static_cast<size_t>(OSC_PATTERN_STEP_BUDGET) + 1);
}

// ---------------------------------------------------------------------------
// Address spaces

// One message for a space of /n with tags `types`: ints, or strings of a
// given size.
std::string int_message(int32_t value) {
  // Address "/n" and tags ",i" take one word each, followed by the int in big-endian order.
  std::string m = bytes("2f6e0000 2c690000");
  uint32_t big = htonl(static_cast<uint32_t>(value));
  m.append(reinterpret_cast<const char*>(&big), 4);
  return m;
}

// onReceive takes an int length, so the size is narrowed.
void deliver(OSC_Receiver& r, const std::string& m) { r.onReceive(m.data(), (int)m.size()); }

TEST(OscSpace, SpecsAreNormalised) {
  struct Case {
    const char* spec;
    const char* address;
    const char* types;
    size_t space_notes;
  };
  // Commas between tags are dropped silently. A trailing comma leaves the tags empty. A leading
  // blank leaves the address empty and makes "/x" the tags.
  const Case cases[] = {
      {"/x  i f", "/x", "if", 2}, {"/x,i,f", "/x", "if", 0}, {"/x", "/x", "", 0}, {"", "", "", 0},
      {"/a/b,", "/a/b", "", 0},   {" /x", "", "/x", 0},
  };
  int saved = g_loglevel;
  // The notes about blanks are printed only at the INFO level; the old level is put back after the
  // loop so later tests are unaffected.
  g_loglevel = CP_LOG_INFO;
  for (const Case& c : cases) {
    OSC_Address_Space space;
    std::vector<std::string> printed = printed_lines([&] { space.setSpec(c.spec); });
    EXPECT_EQ(space.address(), c.address) << c.spec;
    EXPECT_EQ(space.types(), c.types) << c.spec;
    size_t notes = 0;
    for (const std::string& line : printed) {
      if (line.find("OSC-Address-Space: spaces in OSC type tag string! ignoring") !=
          std::string::npos) {
        notes++;
      }
    }
    EXPECT_EQ(notes, c.space_notes) << c.spec;
  }
  g_loglevel = saved;
}

TEST(OscSpace, ALongSpecIsCutToFitItsSeparator) {
  OSC_Address_Space space;
  std::string spec = "/" + std::string(600, 'x');
  space.setSpec(spec.c_str());
  // A 601-character spec is cut to 511, with a ',' as the last character: that leaves 510 for the
  // address.
  EXPECT_EQ(space.spec().size(), 511u);
  EXPECT_EQ(space.spec().back(), ',');
  EXPECT_EQ(space.address(), spec.substr(0, 510));
  // A null spec is refused and keeps the earlier one.
  EXPECT_FALSE(space.setSpec(nullptr));
  EXPECT_EQ(space.spec().size(), 511u);
}

TEST(OscSpace, SixHundredUnreadMessagesGrowTheRingInOrder) {
  OSC_Receiver r;
  OSC_Address_Space space("/n,i");
  r.add_address(&space);
  EXPECT_EQ(space.capacity(), 512);
  for (int i = 0; i < 600; i++) deliver(r, int_message(i));
  // The ring starts with 512 slots and doubles to 1024 once more than 512 messages are unread;
  // order is kept across the growth.
  EXPECT_EQ(space.capacity(), 1024);
  EXPECT_EQ(space.unread(), 600);
  for (int i = 0; i < 600; i++) {
    ASSERT_TRUE(space.next_mesg()) << i;
    ASSERT_EQ(space.next_int(), i);
  }
  EXPECT_FALSE(space.next_mesg());
}

TEST(OscSpace, ATakenMessageOutlivesTheSlotsReuse) {
  OSC_Receiver r;
  OSC_Address_Space space("/t,s");
  r.add_address(&space);
  deliver(r, bytes("2f740000 2c730000 66697273 74000000"));  // "first"
  ASSERT_TRUE(space.next_mesg());
  // A flood past the largest ring: the listener drops the oldest messages
  // and writes over every slot, the one "first" was taken from too.
  std::string other = bytes("2f740000 2c730000 6f746800");  // "oth"
  // More messages than the largest ring holds: the ring stops growing at kMaxCapacity, and the
  // oldest unread messages are dropped.
  for (int i = 0; i < OSC_Address_Space::kMaxCapacity + 100; i++) deliver(r, other);
  EXPECT_EQ(space.capacity(), OSC_Address_Space::kMaxCapacity);
  std::string s;
  ASSERT_TRUE(space.next_string(&s));
  // The taken message is read from its own copy, not from the ring slot that was overwritten.
  EXPECT_EQ(s, "first");
}

TEST(OscSpace, OwnedBytesAreCappedDroppingTheOldest) {
  OSC_Receiver r;
  OSC_Address_Space space("/big,s");
  r.add_address(&space);
  // Messages of 8,000-character strings: 16 MB hold about 2,097 of them.
  std::string text(8000, 'q');
  // The address word pair ends in zeros, so "/big" takes 8 bytes; then comes the tag word.
  std::string base = bytes("2f626967 00000000 2c730000");
  int saved = g_loglevel;
  g_loglevel = CP_LOG_INFO;
  std::vector<std::string> printed = printed_lines([&] {
    for (int i = 0; i < 3000; i++) {
      std::string label = std::to_string(i);
      // The label replaces the first characters, so each string is still 8000 characters (for
      // example "42" followed by 7998 'q'). The 4 zero bytes are the terminator plus 3 bytes of
      // padding, which give 8004 bytes in all.
      std::string m = base + label + text.substr(label.size()) + std::string(4, '\0');
      deliver(r, m);
    }
  });
  g_loglevel = saved;
  int kept = space.unread();
  EXPECT_LE(static_cast<size_t>(kept) * 8000, OSC_Address_Space::kMaxOwnedBytes);
  EXPECT_GT(kept, 2000);
  size_t notes = 0;
  for (const std::string& line : printed) {
    if (line.find("dropping oldest") != std::string::npos) notes++;
  }
  // However many messages are dropped, the drop is announced only once.
  EXPECT_EQ(notes, 1u);
  // The newest are kept, oldest first.
  ASSERT_TRUE(space.next_mesg());
  std::string s;
  ASSERT_TRUE(space.next_string(&s));
  // The oldest messages are dropped first, so the first one left is message number 3000 minus the
  // count kept.
  std::string first = std::to_string(3000 - kept);
  EXPECT_EQ(s.substr(0, first.size() + 1), first + "q");
}

TEST(OscSpace, ReadsWithoutAMessageOrOfTheWrongKindAnswerZero) {
  OSC_Receiver r;
  OSC_Address_Space space("/a,if");
  r.add_address(&space);
  int saved = g_loglevel;
  g_loglevel = CP_LOG_SEVERE;
  std::vector<std::string> printed = printed_lines([&] {
    EXPECT_EQ(space.next_int(), 0);
    deliver(r, bytes("2f610000 2c696600 00000005 3f000000"));
    ASSERT_TRUE(space.next_mesg());
    // A read of the wrong type gives 0 and prints an error, and the cursor does not move, so the
    // int can still be read next.
    EXPECT_EQ(space.next_float(), 0.0f);  // an int is next
    EXPECT_EQ(space.next_int(), 5);
    EXPECT_EQ(space.next_float(), 0.5f);
    // Reads before next_mesg, of the wrong type, or past the last argument each give 0 and print
    // one line at the SEVERE level.
    EXPECT_EQ(space.next_int(), 0);  // past the message
  });
  g_loglevel = saved;
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_NE(printed[0].find("OscEvent: getVal(): nextMsg() must be called before reading data..."),
            std::string::npos);
  EXPECT_NE(printed[1].find("OscEvent: error -> message type integer != request type float"),
            std::string::npos);
  EXPECT_NE(printed[2].find("OscEvent: read position 2 outside message ..."), std::string::npos);
}

TEST(OscSpace, TypesAndAddressesMustMatch) {
  OSC_Receiver r;
  OSC_Address_Space bar("/foo/bar,i");
  OSC_Address_Space star("/foo/*,i");
  OSC_Address_Space floats("/foo/bar,f");
  for (OSC_Address_Space* s : {&bar, &star, &floats}) r.add_address(s);
  // /foo/* as an incoming pattern reaches /foo/bar; the registered /foo/*
  // is plain text that /foo/bar does not equal.
  deliver(r, bytes("2f666f6f 2f2a0000 2c690000 00000001"));
  // "/foo/bar" is exactly 8 characters, so its terminator takes a whole extra zero word.
  deliver(r, bytes("2f666f6f 2f626172 00000000 2c690000 00000002"));
  EXPECT_EQ(bar.unread(), 2);
  EXPECT_EQ(star.unread(), 1);
  EXPECT_EQ(floats.unread(), 0);
}

TEST(OscSpace, SpacesBelongToOneReceiverAndForgetADestroyedOne) {
  OSC_Address_Space space("/a,i");
  // Allocated on the heap so that it can be destroyed partway through the test.
  OSC_Receiver* first = new OSC_Receiver;
  OSC_Receiver second;
  first->add_address(&space);
  // Adding a space to a second receiver takes it away from the first.
  second.add_address(&space);
  EXPECT_EQ(first->space_count(), 0u);
  EXPECT_EQ(space.receiver(), &second);
  first->add_address(&space);
  // Re-adding moved the space back to first, so destroying first leaves the space with no receiver
  // and second with no spaces.
  delete first;
  EXPECT_EQ(space.receiver(), nullptr);
  EXPECT_EQ(second.space_count(), 0u);
  {
    OSC_Address_Space leaving("/b,i");
    second.add_address(&leaving);
    EXPECT_EQ(second.space_count(), 1u);
  }
  // A space destroyed while registered is removed from its receiver's list.
  EXPECT_EQ(second.space_count(), 0u);
}

}  // namespace
