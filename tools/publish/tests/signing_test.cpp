// Keys, signed lists and what --verify makes of them: keygen's file is read
// by openssl, openssl's keys sign, a list signed by the tool verifies with
// openssl, and every kind of tampering or wrong key is caught.
#include <sys/stat.h>

#include <ctime>

#include "crypto.h"
#include "key_file.h"
#include "list_format.h"
#include "net/base64.h"
#include "publish_fixture.h"

namespace vr::publish::test {
namespace {

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// r||s as the DER that `openssl dgst -verify` expects.
std::string SignatureDer(const std::string& raw) {
    const auto integer = [](std::string v) {
        while (v.size() > 1 && v[0] == '\0' && !(v[1] & 0x80)) v.erase(0, 1);
        if (v[0] & 0x80) v.insert(0, 1, '\0');
        return std::string("\x02", 1) + static_cast<char>(v.size()) + v;
    };
    const std::string body = integer(raw.substr(0, 32)) + integer(raw.substr(32));
    return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

struct Signed {
    TempFolder t;
    fs::path game = t / "game";
    fs::path out = t / "out";
    fs::path key = t / "keys" / "list.key";
    std::string pub;
    Signed() {
        WriteBytes(game / "a.txt", "alpha");
        WriteBytes(game / "data" / "b.bin", std::string(70000, 'b'));
        WriteBytes(t / "Veltrune-new.exe", "MZ new launcher");
        fs::create_directories(key.parent_path());
        const ToolRun k = RunTool({"keygen", "--out", key.string()});
        if (k.code != 0) throw std::runtime_error(k.err);
        pub = FirstLine(k.out);
    }
    ToolRun Sign(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--sign", key.string()});
        return Publish(game, out, 12, extra);
    }
    ToolRun Verify(const std::string& withKey) {
        std::vector<std::string> args = {"--verify", out.string()};
        if (!withKey.empty()) args.insert(args.end(), {"--key", withKey});
        return RunTool(args);
    }
    std::string List() { return Gunzip(out / "list.txt.gz"); }
    void SetList(const std::string& text) { WriteBytes(out / "list.txt.gz", GzipBytes(text, 6)); }
};

TEST(Keys, KeygenWritesAPrivateKeyOpensslReadsAndPrintsItsPublicHalf) {
    Signed s;
    struct stat st;
    ASSERT_EQ(stat(s.key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string point;
    ASSERT_TRUE(DecodeBase64(s.pub, point)) << s.pub;
    EXPECT_EQ(point.size(), 64u);
    // openssl's own reading of the file gives the same public point.
    const std::string der =
        Shell("openssl pkey -in " + ShellQuote(s.key.string()) + " -pubout -outform DER 2>/dev/null");
    ASSERT_GE(der.size(), 65u);
    EXPECT_EQ(der.substr(der.size() - 65), "\x04" + point);

    // A second keygen never replaces a key.
    const std::string before = ReadBytes(s.key);
    const ToolRun again = RunTool({"keygen", "--out", s.key.string()});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    EXPECT_EQ(ReadBytes(s.key), before);
}

TEST(Keys, OpensslKeysSignAndOtherKeysAreRefusedBeforeAnythingIsWritten) {
    Signed s;
    const std::string keys = (s.t / "keys").string();
    // What operators may bring: openssl's two ways of writing a P-256 key.
    for (const std::string& make : {std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "),
                                    std::string("openssl ecparam -name prime256v1 -genkey -noout -out ")}) {
        SCOPED_TRACE(make);
        const std::string file = keys + "/ok.pem";
        fs::remove(file);
        Shell(make + ShellQuote(file) + " 2>/dev/null");
        const ToolRun r = Publish(s.game, s.out, 1, {"--sign", file});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("signed"), std::string::npos);
        const std::string der = Shell("openssl pkey -in " + ShellQuote(file) + " -pubout -outform DER 2>/dev/null");
        ASSERT_GE(der.size(), 64u);
        EXPECT_EQ(s.Verify(EncodeBase64(der.substr(der.size() - 64))).code, 0);
    }

    fs::remove_all(s.out);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out", "wrong key type"},
        {"openssl genpkey -algorithm ED25519 -out", "wrong key type"},
        {"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out", "another curve"},
        {"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-128-cbc -pass pass:x -out", "encrypted"},
        {"openssl pkey -in " + ShellQuote(s.key.string()) + " -pubout -out", "public key"},
        {"echo 'not a key' >", "not a PEM key file"},
        {"printf -- '-----BEGIN EC PRIVATE KEY-----\\nMHcC*AQEE\\n-----END EC PRIVATE KEY-----\\n' >", "bad base64"},
        {"true", "does not exist"},
    };
    for (const auto& [make, why] : refused) {
        SCOPED_TRACE(make);
        const std::string file = keys + "/bad.pem";
        fs::remove(file);
        Shell(make + " " + ShellQuote(file) + " 2>/dev/null");
        const ToolRun r = Publish(s.game, s.out, 1, {"--sign", file});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(s.out));
    }
}

TEST(SignedList, CarriesEveryLineAndVerifiesWithOpenssl) {
    Signed s;
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const ToolRun r = s.Sign({"--expires", "7", "--launcher", (s.t / "Veltrune-new.exe").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string list = s.List();
    const ParsedList parsed = ParseList(list);
    EXPECT_TRUE(parsed.sha256Hashes);
    EXPECT_GE(parsed.serial, before);
    EXPECT_GE(parsed.expires, before + 7 * 86400);
    EXPECT_LE(parsed.expires, static_cast<int64_t>(std::time(nullptr)) + 7 * 86400);
    EXPECT_EQ(parsed.launcherSha256, Sha256Hex("MZ new launcher"));
    EXPECT_EQ(parsed.launcherSize, 15);
    ASSERT_EQ(parsed.files.size(), 2u);
    EXPECT_EQ(parsed.files[0].token, Sha256Hex("alpha"));
    const std::vector<std::string> lines = Lines(list);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back().rfind("#sig ", 0), 0u) << list;

    // openssl checks r||s over every byte before the #sig line.
    std::string raw, point;
    ASSERT_TRUE(DecodeBase64(lines.back().substr(5), raw));
    ASSERT_EQ(raw.size(), 64u);
    const std::string signedPart = list.substr(0, list.rfind("#sig "));
    WriteBytes(s.t / "signed", signedPart);
    WriteBytes(s.t / "sig.der", SignatureDer(raw));
    Shell("openssl pkey -in " + ShellQuote(s.key.string()) + " -pubout -out " + ShellQuote((s.t / "pub.pem").string()));
    const std::string verdict =
        Shell("openssl dgst -sha256 -verify " + ShellQuote((s.t / "pub.pem").string()) + " -signature " +
              ShellQuote((s.t / "sig.der").string()) + " " + ShellQuote((s.t / "signed").string()) + " 2>&1");
    EXPECT_NE(verdict.find("Verified OK"), std::string::npos) << verdict;

    const ToolRun v = s.Verify(s.pub);
    EXPECT_EQ(v.code, 0) << v.err;
    EXPECT_NE(v.out.find("signature valid"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("verified 3 objects"), std::string::npos) << v.out;
}

TEST(SignedList, VerifyCatchesTamperingAndForeignKeys) {
    Signed s;
    ASSERT_EQ(s.Sign({"--launcher", (s.t / "Veltrune-new.exe").string()}).code, 0);
    const std::string good = s.List();
    const std::string other = FirstLine(RunTool({"keygen", "--out", (s.t / "keys" / "other.key").string()}).out);

    // Each damage, the key given to --verify, and what it must say.
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::string key;
        std::string expect;
    };
    std::string mtimeChanged = good;
    mtimeChanged.replace(mtimeChanged.find("\nf ") + 3, 1, "9");
    const std::vector<Case> cases = {
        {"list changed after signing", [&] { s.SetList(mtimeChanged); }, s.pub, "does not match the key"},
        {"signature removed", [&] { s.SetList(good.substr(0, good.rfind("#sig "))); }, s.pub, "not signed"},
        {"line added after it", [&] { s.SetList(good + "# added later\n"); }, s.pub, "lines follow the #sig line"},
        {"another key", [] {}, other, "does not match the key"},
        {"object replaced, same size", [&] { WriteBytes(s.out / "a.txt.gz", GzipBytes("omega", 6)); }, "",
         "content differs from the list (SHA-256"},
        {"launcher replaced", [&] { WriteBytes(s.out / "newLauncher.exe.gz", GzipBytes("MZ evil launcher", 6)); }, "",
         "inflates to 16"},
        {"launcher replaced, same size",
         [&] { WriteBytes(s.out / "newLauncher.exe.gz", GzipBytes("MZ bad launcher", 6)); }, "", "SHA-256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.SetList(good);
        ASSERT_EQ(s.Sign({"--launcher", (s.t / "Veltrune-new.exe").string()}).code, 0);
        s.SetList(good);
        c.damage();
        const ToolRun r = s.Verify(c.key);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(": 1 problem(s)"), std::string::npos) << r.out;
    }

    const ToolRun bad = RunTool({"--verify", s.out.string(), "--key", "not-base64"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--key needs the public key keygen printed"), std::string::npos) << bad.err;
}

TEST(SignedList, ExpiredListFailsVerification) {
    Signed s;
    ASSERT_EQ(s.Sign().code, 0);
    SigningKey key;
    std::string error, sig;
    ASSERT_TRUE(LoadSigningKey(s.key, key, error)) << error;
    std::string list = s.List();
    list = list.substr(0, list.rfind("#sig "));
    list.insert(list.find('\n') + 1, "#expires 1000000000\n");
    ASSERT_TRUE(SignMessage(key, list, sig, error)) << error;
    s.SetList(AppendSignature(list, EncodeBase64(sig)));
    const ToolRun r = s.Verify(s.pub);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("expired at 2001-09-09 01:46 UTC"), std::string::npos) << r.err;
}

TEST(Serial, GrowsWithEveryPublishAndKeepsAnUnchangedSignedList) {
    Signed s;
    ASSERT_EQ(s.Sign().code, 0);
    const ParsedList first = ParseList(s.List());
    EXPECT_GE(first.serial, static_cast<int64_t>(std::time(nullptr)) - 60);

    // Nothing new, same key: the list stays as it was.
    const ToolRun same = s.Sign();
    EXPECT_NE(same.out.find("list unchanged"), std::string::npos) << same.out;
    EXPECT_EQ(ParseList(s.List()).serial, first.serial);

    // A change within the same second still moves the serial on.
    WriteBytes(s.game / "a.txt", "alpha 2");
    ASSERT_EQ(s.Sign().code, 0);
    const int64_t second = ParseList(s.List()).serial;
    EXPECT_GT(second, first.serial);

    // Another key, or dropping the signature, rewrites the list.
    ASSERT_EQ(RunTool({"keygen", "--out", (s.t / "keys" / "new.key").string()}).code, 0);
    const ToolRun rotated = Publish(s.game, s.out, 12, {"--sign", (s.t / "keys" / "new.key").string()});
    EXPECT_NE(rotated.out.find("list written"), std::string::npos) << rotated.out;
    EXPECT_GT(ParseList(s.List()).serial, second);
    const ToolRun unsigned_ = Publish(s.game, s.out, 12);
    EXPECT_NE(unsigned_.out.find("list written"), std::string::npos) << unsigned_.out;
    EXPECT_FALSE(ParseList(s.List()).hasSignature);

    // --serial is taken as given; going back is allowed with a warning.
    const ToolRun back = s.Sign({"--serial", "5"});
    EXPECT_EQ(back.code, 0);
    EXPECT_NE(back.err.find("warning: serial 5 is not above"), std::string::npos) << back.err;
    EXPECT_EQ(ParseList(s.List()).serial, 5);
    EXPECT_EQ(s.Verify(s.pub).code, 0);
}

TEST(Serial, ArgumentsThatMakeNoSenseAreRefused) {
    Signed s;
    for (const auto& [args, why] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--expires", "7"}, "--expires needs --sign"},
             {{"--sign", s.key.string(), "--expires", "0"}, "--expires needs a number of days"},
             {{"--serial", "-1"}, "--serial needs a whole number"},
             {{"--key", s.pub}, "--key goes with --verify"},
         }) {
        std::vector<std::string> all = {"--game", s.game.string(), "--out", s.out.string(), "--version", "1"};
        all.insert(all.end(), args.begin(), args.end());
        const ToolRun r = RunTool(all);
        EXPECT_EQ(r.code, 2) << why;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunTool({"keygen"}).code, 2);
}

TEST(Sha256, KnownAnswersInPieces) {
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string million(1000000, 'a');
    Sha256Hasher h;
    for (size_t i = 0; i < million.size(); i += 999)
        h.Update(million.data() + i, std::min<size_t>(999, million.size() - i));
    EXPECT_EQ(h.FinishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace vr::publish::test
