#include "key_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "net/base64.h"

namespace vr::publish {
namespace {

// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7).
const std::string kEcPublicKeyOid("\x2a\x86\x48\xce\x3d\x02\x01", 7);
const std::string kP256Oid("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8);

// One DER element: tag and contents; `rest` is what follows it.
struct Der {
    unsigned char tag = 0;
    std::string body;
};

bool ReadDer(std::string& rest, Der& out) {
    if (rest.size() < 2) return false;
    out.tag = static_cast<unsigned char>(rest[0]);
    size_t len = static_cast<unsigned char>(rest[1]);
    size_t pos = 2;
    if (len & 0x80) {
        const size_t n = len & 0x7F;
        if (n == 0 || n > 2 || rest.size() < 2 + n) return false;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(rest[2 + i]);
        pos += n;
    }
    if (rest.size() - pos < len) return false;
    out.body = rest.substr(pos, len);
    rest.erase(0, pos + len);
    return true;
}

std::string Element(unsigned char tag, const std::string& body) {
    std::string out(1, static_cast<char>(tag));
    if (body.size() < 0x80) {
        out += static_cast<char>(body.size());
    } else {
        out += '\x81';
        out += static_cast<char>(body.size());
    }
    return out + body;
}

// SEC1 ECPrivateKey: version 1, d, optional [0] curve, [1] public point.
bool ParseSec1(std::string der, bool curveKnown, SigningKey& key, std::string& error) {
    const std::string bad = "the key file is damaged (not a readable EC private key)";
    Der seq, version, d;
    if (!ReadDer(der, seq) || seq.tag != 0x30) return (error = bad, false);
    std::string in = seq.body;
    if (!ReadDer(in, version) || version.tag != 0x02 || version.body != std::string(1, '\x01') || !ReadDer(in, d) ||
        d.tag != 0x04)
        return (error = bad, false);
    std::string point;
    while (!in.empty()) {
        Der field;
        if (!ReadDer(in, field)) return (error = bad, false);
        if (field.tag == 0xA0) {
            Der oid;
            if (!ReadDer(field.body, oid) || oid.tag != 0x06) return (error = bad, false);
            if (oid.body != kP256Oid) return (error = "the key is on another curve; a P-256 key is needed", false);
            curveKnown = true;
        } else if (field.tag == 0xA1) {
            Der bits;
            if (!ReadDer(field.body, bits) || bits.tag != 0x03) return (error = bad, false);
            point = bits.body;
        }
    }
    if (!curveKnown) return (error = "the key file does not say its curve; a P-256 key is needed", false);
    if (d.body.size() != 32) return (error = bad, false);
    if (point.size() != 66 || point[0] != '\0' || point[1] != '\x04')
        return (error = "the key file lacks its public key (write it with openssl or keygen)", false);
    key.d = d.body;
    key.point = point.substr(2);
    return true;
}

// PKCS#8 PrivateKeyInfo: version 0, algorithm (EC, curve), SEC1 inside.
bool ParsePkcs8(std::string der, SigningKey& key, std::string& error) {
    const std::string bad = "the key file is damaged (not a readable private key)";
    Der seq, version, alg, inner, oid, params;
    if (!ReadDer(der, seq) || seq.tag != 0x30) return (error = bad, false);
    std::string in = seq.body;
    if (!ReadDer(in, version) || version.tag != 0x02 || !ReadDer(in, alg) || alg.tag != 0x30 ||
        !ReadDer(alg.body, oid) || oid.tag != 0x06)
        return (error = bad, false);
    if (oid.body != kEcPublicKeyOid)
        return (error = "not an EC key (wrong key type); a P-256 ECDSA key is needed", false);
    if (!ReadDer(alg.body, params) || params.tag != 0x06 || params.body != kP256Oid)
        return (error = "the key is on another curve; a P-256 key is needed", false);
    if (!ReadDer(in, inner) || inner.tag != 0x04) return (error = bad, false);
    return ParseSec1(inner.body, true, key, error);
}

}  // namespace

std::string Sec1Der(const SigningKey& key) {
    const std::string body = Element(0x02, "\x01") + Element(0x04, key.d) + Element(0xA0, Element(0x06, kP256Oid)) +
                             Element(0xA1, Element(0x03, std::string("\x00\x04", 2) + key.point));
    return Element(0x30, body);
}

std::string PublicKeyDer(const std::string& point) {
    const std::string alg = Element(0x30, Element(0x06, kEcPublicKeyOid) + Element(0x06, kP256Oid));
    return Element(0x30, alg + Element(0x03, std::string("\x00\x04", 2) + point));
}

std::string KeyToPem(const SigningKey& key) {
    const std::string b64 = EncodeBase64(Sec1Der(key));
    std::string out = "-----BEGIN EC PRIVATE KEY-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END EC PRIVATE KEY-----\n";
}

bool KeyFromPem(const std::string& pem, SigningKey& key, std::string& error) {
    const std::string begin = "-----BEGIN ";
    const size_t b = pem.find(begin);
    const size_t labelEnd = b == std::string::npos ? b : pem.find("-----", b + begin.size());
    if (labelEnd == std::string::npos) {
        error = "not a PEM key file (no -----BEGIN line)";
        return false;
    }
    const std::string label = pem.substr(b + begin.size(), labelEnd - b - begin.size());
    const std::string end = "-----END " + label + "-----";
    const size_t e = pem.find(end, labelEnd);
    if (e == std::string::npos) {
        error = "not a PEM key file (no matching -----END line)";
        return false;
    }
    std::string body = pem.substr(labelEnd + 5, e - labelEnd - 5);
    if (label == "ENCRYPTED PRIVATE KEY" || body.find("ENCRYPTED") != std::string::npos) {
        error = "the key is encrypted; the tool needs an unencrypted key file (keep it offline instead)";
        return false;
    }
    if (label == "PUBLIC KEY") {
        error = "this is a public key; --sign needs the private key file";
        return false;
    }
    if (label != "EC PRIVATE KEY" && label != "PRIVATE KEY") {
        error = "a " + label + " is not an EC key (wrong key type); a P-256 ECDSA key is needed";
        return false;
    }
    std::string b64;
    for (char c : body) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64 += c;
    }
    std::string der;
    if (!DecodeBase64(b64, der)) {
        error = "the key file is damaged (bad base64)";
        return false;
    }
    return label == "PRIVATE KEY" ? ParsePkcs8(der, key, error) : ParseSec1(der, false, key, error);
}

bool LoadSigningKey(const fs::path& file, SigningKey& key, std::string& error) {
    const FileInfo info = StatFollow(file);
    std::string pem;
    if (!info.isFile || !ReadWholeFile(file, pem)) {
        error = "cannot read the key file " + Printable(file) + (info.exists ? "" : ": it does not exist");
        return false;
    }
    if (!KeyFromPem(pem, key, error)) {
        error = Printable(file) + ": " + error;
        return false;
    }
    std::string sig;
    const std::string probe = "veltrune-publish key check";
    if (!SignMessage(key, probe, sig, error)) {
        error = Printable(file) + ": " + error;
        return false;
    }
    if (!VerifyMessage(key.point, probe, sig)) {
        error = Printable(file) + ": the private and public halves of the key do not belong together";
        return false;
    }
    return true;
}

bool WriteNewKeyFile(const fs::path& file, const SigningKey& key, std::string& error) {
    const std::string pem = KeyToPem(key);
#ifdef _WIN32
    // Windows has no mode bits; the file inherits its folder's access list.
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create " + Printable(file) +
                (GetLastError() == ERROR_FILE_EXISTS ? ": it exists (a key is never overwritten)" : "");
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(h, pem.data(), static_cast<DWORD>(pem.size()), &written, nullptr) && written == pem.size();
    CloseHandle(h);
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + Printable(file) + ": " +
                (errno == EEXIST ? std::string("it exists (a key is never overwritten)") : std::strerror(errno));
        return false;
    }
    // The umask may only narrow the mode; make sure it is exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    ok = ::close(fd) == 0 && ok;
#endif
    if (!ok) {
        error = "cannot write " + Printable(file);
        std::error_code ec;
        fs::remove(file, ec);
    }
    return ok;
}

}  // namespace vr::publish
