// A game folder published by veltrune-publish (its Windows build, run as a
// child process) and patched by the launcher's Patcher from a loopback
// server: the player's folder ends up identical, stamped with the listed
// times, and a second pass has nothing to do.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <map>

#include "net/base64.h"
#include "net/signature.h"
#include "patcher/patch_list.h"
#include "patcher/patcher.h"
#include "platform/launcher_config.h"
#include "platform/log.h"
#include "support/gzip_util.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "publish_tool.h"
#include "text/text.h"

namespace vr {
namespace {

using test::RunPublish;
using test::RunPublishCapturing;
using test::SetUnixMtime;
using test::UnixMtime;
using test::Walk;

TEST(PublishRoundTrip, PublishedTreeArrivesIdentical) {
    test::TempDir source, out, game, logDir;
    InitLog(logDir.path());

    struct Entry {
        std::wstring rel;
        std::string bytes;
    };
    std::vector<Entry> entries = {
        {L"readme.txt", "hello"},
        {L"inner blank.dat", std::string(5000, 'i')},
        {L"Data\\Ünïcödé ñame.bin", "umlauts"},
        {L"Data\\日本語\\ファイル.txt", "kana"},
        {L"Data\\ leading blank.txt", "lead"},
        {L"Data\\Sub Folder\\two  blanks.txt", "two"},
        {L"Data\\empty.bin", ""},
        {L"Data\\Sub Folder\\deeper\\also empty", ""},
        {L"#hash%percent+plus.txt", "signs"},
    };
    // Large enough to need many reads and writes on both sides; distinct
    // bytes per block so a misplaced block would show.
    std::string large(24u << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
    entries.push_back({L"Packs\\big.pak", large});

    int64_t when = 1500000000;
    std::map<std::wstring, int64_t> times;
    for (const Entry& e : entries) {
        source.Write(e.rel, e.bytes);
        SetUnixMtime(source.Join(e.rel), when);
        times[e.rel] = when;
        when += 86400 + 7;
    }
    source.MakeDir(L"Empty Folder\\Inside");

    ASSERT_EQ(RunPublish({L"--game", source.path(), L"--out", out.path(), L"--version", L"29"}), 0);

    // The launcher's own list code reads what the tool wrote.
    const std::string list = test::Gunzip(out.Read(L"list.txt.gz"));
    const ListScan scan = ScanPatchList(list, game.path() + L"\\", 29);
    ASSERT_FALSE(scan.outOfDate);
    std::map<std::wstring, int64_t> queued;
    for (const PendingFile& p : scan.queue) queued[p.relPath] = p.mtime;
    EXPECT_EQ(queued, times);

    // Serve what the tool wrote, under the paths the launcher asks for.
    test::HttpServer server;
    std::map<std::wstring, std::wstring> objects;
    Walk(out.path(), L"", objects);
    for (const auto& [rel, full] : objects) {
        std::string path = WideToUtf8(rel);
        for (char& c : path) {
            if (c == '\\') c = '/';
        }
        std::string route = "/";
        route += PercentEncode(path);
        server.Serve(route, out.Read(rel));
    }

    LauncherConfig config;
    config.mirrors = {server.WUrl()};
    config.serverUrl = server.WUrl();
    config.listFile = L"list.txt";
    config.patchVersion = 29;
    Patcher patcher(config, game.path());
    std::atomic<bool> cancel{false};
    ASSERT_EQ(patcher.Run(cancel, PatchCallbacks{}), PatchResult::Finished);

    for (const Entry& e : entries) {
        EXPECT_EQ(game.Read(e.rel), e.bytes) << WideToUtf8(e.rel);
        EXPECT_EQ(UnixMtime(game.Join(e.rel)), times[e.rel]) << WideToUtf8(e.rel);
    }
    std::map<std::wstring, std::wstring> arrived;
    Walk(game.path(), L"", arrived);
    EXPECT_EQ(arrived.size(), entries.size());
    EXPECT_TRUE(game.Exists(L"Empty Folder\\Inside"));

    // Everything is current now: the second pass asks for the list only.
    server.ClearRequests();
    int counted = -1;
    PatchCallbacks callbacks;
    callbacks.fileCount = [&](int n) { counted = n; };
    ASSERT_EQ(patcher.Run(cancel, callbacks), PatchResult::Finished);
    EXPECT_EQ(counted, -1);
    for (const auto& r : server.Requests()) EXPECT_EQ(r.path, "/list.txt.gz");
}

// The Windows build signs on CNG: its key, its signature and its --verify
// agree with the launcher's own check, and a changed byte is caught.
TEST(PublishRoundTrip, WindowsToolSignsWhatTheLaunchersCheckAccepts) {
    test::TempDir source, out, keys, logDir;
    InitLog(logDir.path());
    source.Write(L"a.txt", "alpha");
    source.Write(L"Data\\b.bin", std::string(70000, 'b'));
    const std::wstring key = keys.Join(L"list.key");
    ASSERT_EQ(RunPublishCapturing({L"keygen", L"--out", key}, keys.Join(L"public.txt")), 0);
    std::string pub = keys.Read(L"public.txt");
    while (!pub.empty() && (pub.back() == '\n' || pub.back() == '\r')) pub.pop_back();
    std::string point;
    ASSERT_TRUE(DecodeBase64(pub, point)) << pub;
    ASSERT_EQ(point.size(), 64u);
    EXPECT_NE(keys.Read(L"list.key").find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);

    ASSERT_EQ(RunPublish({L"--game", source.path(), L"--out", out.path(), L"--version", L"3", L"--sign", key,
                          L"--expires", L"30"}),
              0);
    const std::string list = test::Gunzip(out.Read(L"list.txt.gz"));
    const size_t sigAt = list.rfind("#sig ");
    ASSERT_NE(sigAt, std::string::npos) << list;
    std::string sig = list.substr(sigAt + 5);
    while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
    const std::string signedPart = list.substr(0, sigAt);
    EXPECT_EQ(VerifyP256Base64(pub, signedPart, sig), SignatureCheck::Valid);
    std::string changed = signedPart;
    changed[changed.find("#expires ") + 9] ^= 1;
    EXPECT_EQ(VerifyP256Base64(pub, changed, sig), SignatureCheck::Mismatch);

    EXPECT_EQ(RunPublish({L"--verify", out.path(), L"--key", Utf8ToWide(pub)}), 0);
    out.Write(L"list.txt.gz", test::Gzip(changed + "#sig " + sig + "\n"));
    EXPECT_EQ(RunPublish({L"--verify", out.path(), L"--key", Utf8ToWide(pub)}), 1);
}

}  // namespace
}  // namespace vr
