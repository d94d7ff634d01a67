/*
 * Encrypts texts into prefixed Base64 strings and opens them again, under one key kept in a file.
 * Sealing and opening both go through LoadKey, which reads the key on first need and keeps it in
 * memory for the life of the object; sealing may also create the file, opening never does. The
 * mutex guards the cached key and the last problem text, so LoadKey must run with it held.
 * Failures come back as an empty string or a filled-in Opened, with a reason in words, not as
 * exceptions of this code's own.
 */
#include "platform/secret_seal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/data_dir.h"

namespace kestrin::platform {
namespace {

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The key arrays below are written with a literal 32, so a different library key size must stop
// the build here.
static_assert(kKeyBytes == 32);

// sodium_init gives 0 on the first call, 1 when already initialised and -1 on failure. The static
// runs it once even with several threads, and the outcome holds for the whole process.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The prefix is bound into the seal, so a value cannot be moved under another format.
std::string_view AssociatedData() { return SecretSeal::kSealPrefix; }

// The encoded length counts a terminating NUL: 3 bytes need 4 characters plus 1, so out starts at
// 5 and is cut to 4.
std::string ToBase64(const std::vector<unsigned char>& bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Four characters carry three bytes; the extra 3 leave room for an incomplete last group. The
// decoder can stop early at a foreign character and still return 0, so the end pointer must also
// have reached the end of the text.
std::optional<std::vector<unsigned char>> FromBase64(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string Describe(const std::filesystem::path& file, const std::string& what) {
    return "seal key file " + file.string() + ": " + what;
}

// Reads the key, refusing anything that is not a private 32-byte regular file of this user.
bool ReadKeyFile(const std::filesystem::path& file, std::array<unsigned char, 32>& key, std::string& problem) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        problem = Describe(file, errno == ENOENT  ? "missing"
                                 : errno == ELOOP ? "a symbolic link, which is not accepted"
                                                  : std::strerror(errno));
        return false;
    }
    // Checks the open descriptor, not the path, so the file examined is the one read even if the
    // path is replaced meanwhile.
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        problem = Describe(file, std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        problem = Describe(file, "not a regular file");
        ok = false;
    } else if ((info.st_mode & 077) != 0) {
        problem = Describe(file, "readable by other users (mode must be 0600)");
        ok = false;
    } else if (info.st_uid != ::geteuid()) {
        problem = Describe(file, "owned by another user");
        ok = false;
    } else if (info.st_size != static_cast<off_t>(kKeyBytes)) {
        problem = Describe(file, "wrong size (" + std::to_string(info.st_size) + " bytes, expected 32)");
        ok = false;
    }
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked or be interrupted, hence the loop. A result of 0
    // means the file shrank after the size check and counts as failure; key may then be partly
    // filled, and LoadKey wipes it.
    while (ok && got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = Describe(file, "cannot be read");
            ok = false;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

// Creates a fresh key file; a file another process created first wins (link fails).
bool CreateKeyFile(const std::filesystem::path& file, std::string& problem) {
    std::error_code ec;
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::path existing = folder;
        std::vector<std::filesystem::path> created;
        // Collects missing folders deepest first, then creates them in reverse. With only a
        // present, a/b/c collects a/b/c and a/b, and makes a/b first. The empty check ends the
        // walk for relative paths.
        while (!existing.empty() && !std::filesystem::exists(existing, ec)) {
            created.push_back(existing);
            existing = existing.parent_path();
        }
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
                problem = Describe(file, "cannot create folder " + it->string() + ": " + std::strerror(errno));
                return false;
            }
        }
    }
    std::array<unsigned char, 32> key{};
    randombytes_buf(key.data(), key.size());
    // Must be in the key's own folder, because a hard link cannot cross file systems. mkostemp
    // fills in the X's in place, so temp afterwards holds the real name.
    std::string temp = (folder / ".seal.key.tmp-XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        problem = Describe(file, std::string("cannot be created: ") + std::strerror(errno));
        return false;
    }
    // A short write counts as failure. The fsync comes before the link, so the final name does not
    // appear ahead of its contents.
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    sodium_memzero(key.data(), key.size());
    // On EEXIST the key made here is dropped and the call still succeeds; LoadKey then reads the
    // file back, so both processes end up with the same key.
    if (ok && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
        problem = Describe(file, std::string("cannot be created: ") + std::strerror(errno));
        ok = false;
    }
    ::unlink(temp.c_str());
    return ok;
}

std::filesystem::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

SecretSeal::SecretSeal(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) { SodiumReady(); }

SecretSeal::~SecretSeal() {
    if (key_) sodium_memzero(key_->data(), key_->size());
}

std::filesystem::path SecretSeal::DefaultKeyFile() {
    std::filesystem::path file = FromEnvironment("KESTRIN_KEY_FILE");
    if (!file.empty()) return file;
    std::filesystem::path config = FromEnvironment("XDG_CONFIG_HOME");
    // Relative values are invalid by the XDG rules and ignored.
    if (config.empty() || config.is_relative()) config = HomeDir() / ".config";
    return config / "kestrin" / "seal.key";
}

// substr shortens to what is there, so a text shorter than the prefix compares unequal instead of
// throwing.
bool SecretSeal::IsSealed(std::string_view stored) { return stored.substr(0, kSealPrefix.size()) == kSealPrefix; }

const std::filesystem::path& SecretSeal::KeyFile() const { return keyFile_; }

// The caller holds mutex_. Once loaded, the key is not read again, so later changes to the file go
// unnoticed by this object; a failed read is not remembered and the next call tries again.
bool SecretSeal::LoadKey(bool create) const {
    if (key_) return true;
    if (!SodiumReady()) {
        problem_ = "libsodium could not be initialised";
        return false;
    }
    std::array<unsigned char, 32> key{};
    std::error_code ec;
    // exists follows links, so a dangling link looks missing; the second test leaves it to
    // ReadKeyFile, which refuses it with a reason.
    if (create && !std::filesystem::exists(keyFile_, ec) && !std::filesystem::is_symlink(keyFile_, ec)) {
        if (!CreateKeyFile(keyFile_, problem_)) return false;
    }
    if (!ReadKeyFile(keyFile_, key, problem_)) {
        sodium_memzero(key.data(), key.size());
        return false;
    }
    key_ = key;
    sodium_memzero(key.data(), key.size());
    problem_.clear();
    return true;
}

std::string SecretSeal::Seal(std::string_view plain) {
    std::lock_guard lock(mutex_);
    if (!LoadKey(true)) return {};
    // Nonce, ciphertext and tag in one buffer: 5 bytes of text give 24 + 5 + 16 = 45. Even an
    // empty text yields a non-empty result, so "" can stand for failure.
    std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
    // A nonce must not repeat under one key; 24 random bytes make that negligible without a stored
    // counter.
    randombytes_buf(sealed.data(), kNonceBytes);
    unsigned long long cipherLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &cipherLength, Bytes(plain), plain.size(),
                                               Bytes(AssociatedData()), AssociatedData().size(), nullptr,
                                               sealed.data(), key_->data());
    sealed.resize(kNonceBytes + cipherLength);
    return std::string(kSealPrefix) + ToBase64(sealed);
}

SecretSeal::Opened SecretSeal::Open(std::string_view stored) const {
    Opened opened;
    if (!IsSealed(stored)) {
        opened.text = std::string(stored);
        return opened;
    }
    opened.wasSealed = true;
    const auto fail = [&](const std::string& why) {
        opened.failed = true;
        opened.warning = "a protected value could not be opened (" + why + "); it reads as empty and must be entered again";
        return opened;
    };
    const std::optional<std::vector<unsigned char>> sealed = FromBase64(stored.substr(kSealPrefix.size()));
    // An empty text seals to exactly 40 bytes. Anything shorter would make the size subtraction
    // below wrap around.
    if (!sealed || sealed->size() < kNonceBytes + kTagBytes) return fail("it is damaged");
    std::lock_guard lock(mutex_);
    if (!LoadKey(false)) return fail(problem_);
    std::string plain(sealed->size() - kNonceBytes - kTagBytes, '\0');
    unsigned long long plainLength = 0;
    // The tag is checked here, and on a mismatch plain is discarded, so opened.text stays empty.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plainLength, nullptr,
                                                   sealed->data() + kNonceBytes, sealed->size() - kNonceBytes,
                                                   Bytes(AssociatedData()), AssociatedData().size(), sealed->data(),
                                                   key_->data()) != 0)
        return fail("it was sealed under another key than " + keyFile_.string() + ", or it is damaged");
    plain.resize(plainLength);
    opened.text = std::move(plain);
    return opened;
}

std::string SecretSeal::LastProblem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

}  // namespace kestrin::platform
