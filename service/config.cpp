// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The configuration file: a JSON object with the clients and the limits,
// checked whole so that every fault is reported at once.
#include <nlohmann/json.hpp>

#include <set>

#include "errors.h"
#include "io.h"
#include "request.h"
#include "service.h"

namespace talven_service {

namespace {

using nlohmann::json;

// Takes exactly 64 hex digits in either case. On false, `out` may already hold the leading bytes,
// so callers use it only on true.
bool hex32(const std::string &text, std::array<uint8_t, 32> &out)
{
    if (text.size() != 64)
        return false;
    for (size_t i = 0; i < 32; ++i) {
        unsigned v = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[2 * i + j];
            // Each digit shifts the earlier one up by four bits: "a7" gives 10, then 160 | 7 =
            // 167.
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// "ab:cd:..." fingerprints as openssl prints them are taken too.
std::string without_colons(std::string s)
{
    // A fingerprint of 32 pairs is 95 characters with its colons and 64 without, the length
    // `hex32` asks for.
    std::erase(s, ':');
    return s;
}

} // namespace

// Only a file that cannot be read or parsed, or that is not an object, returns early. After that
// each check adds to `faults` and goes on, and a client with a bad setting is still added to the
// list. The result is therefore complete only when no fault was added.
ClientsConfig load_config(const std::string &path, std::vector<std::string> &faults)
{
    ClientsConfig config;
    json doc;
    try {
        doc = json::parse(talven_core::read_all(path, "--config", 1 << 20));
    } catch (const talven_core::UsageError &e) {
        faults.push_back(e.message);
        return config;
    } catch (const json::exception &) {
        faults.push_back(path + ": not valid JSON");
        return config;
    }
    auto fault = [&](const std::string &where, const std::string &what) { faults.push_back(path + ": " + where + ": " + what); };
    if (!doc.is_object()) {
        faults.push_back(path + ": expected a JSON object with \"clients\"");
        return config;
    }
    static const std::set<std::string> kTop = {"clients", "unix_client", "limits"};
    for (const auto &[k, v] : doc.items())
        if (!kTop.contains(k))
            fault(k, "unknown setting (expected clients, unix_client or limits)");

    // A missing list becomes a null value here, so it gets the same fault as one of the wrong
    // type.
    const json clients = doc.value("clients", json());
    if (!clients.is_array() || clients.empty())
        fault("clients", "expected a list of at least one client");
    std::set<std::string> names;
    // The array test is repeated in the condition because an object or a string also has a size or
    // would fail when indexed by number; with it, the loop simply does not run.
    for (size_t i = 0; clients.is_array() && i < clients.size(); ++i) {
        const json &c = clients[i];
        const std::string at = "clients[" + std::to_string(i) + "]";
        if (!c.is_object()) {
            fault(at, "expected an object");
            continue;
        }
        // Unknown keys are faults, so a misspelt setting such as "kind" is reported instead of
        // being silently ignored.
        static const std::set<std::string> kKeys = {"name", "token_sha256", "cert_sha256", "cert_subject",
                                                    "kinds", "inspect", "rate", "burst"};
        for (const auto &[k, v] : c.items())
            if (!kKeys.contains(k))
                fault(at + "." + k, "unknown setting");
        Client client;
        // The tests run left to right: presence before type, type before `get`, which throws on
        // another type. The length is counted in bytes, so a name with characters beyond ASCII
        // reaches 64 sooner.
        if (!c.contains("name") || !c["name"].is_string() || c["name"].get<std::string>().empty() ||
            c["name"].get<std::string>().size() > 64) {
            fault(at + ".name", "expected a name of 1 to 64 characters");
        } else {
            client.name = c["name"].get<std::string>();
            // "-" is kept back because the audit record and the log write it for a request without
            // a client.
            if (client.name == "-" || client.name.find_first_of("\"\\\n\r\t") != std::string::npos)
                fault(at + ".name", "expected a name without quotes, backslashes or control characters, not '-'");
            // `names` serves twice: it finds duplicates here, and `unix_client` is checked against
            // it once all clients are read.
            if (!names.insert(client.name).second)
                fault(at + ".name", "the name " + talven_core::shown(client.name) + " is used twice");
        }
        // One buffer for both digests. Each use copies it into the client only after `hex32` has
        // returned true and so written all 32 bytes.
        std::array<uint8_t, 32> digest{};
        if (c.contains("token_sha256")) {
            if (!c["token_sha256"].is_string() || !hex32(c["token_sha256"].get<std::string>(), digest))
                fault(at + ".token_sha256", "expected the SHA-256 of the token as 64 hex digits");
            else
                client.token_sha256 = digest;
        }
        if (c.contains("cert_sha256")) {
            // Colons are dropped for the certificate's fingerprint only; a token's digest must be
            // plain hex.
            if (!c["cert_sha256"].is_string() || !hex32(without_colons(c["cert_sha256"].get<std::string>()), digest))
                fault(at + ".cert_sha256", "expected the certificate's SHA-256 fingerprint as 64 hex digits");
            else
                client.cert_sha256 = digest;
        }
        if (c.contains("cert_subject")) {
            if (!c["cert_subject"].is_string() || c["cert_subject"].get<std::string>().empty())
                fault(at + ".cert_subject", "expected a subject such as \"CN=booking,O=Example\"");
            else
                client.cert_subject = c["cert_subject"].get<std::string>();
        }
        // A client may go without a credential if it is the one named by `unix_client`, since the
        // socket then identifies it. An unnamed client is left out, its name having been reported
        // already.
        if (!client.token_sha256 && !client.cert_sha256 && client.cert_subject.empty() && !client.name.empty() &&
            doc.value("unix_client", std::string()) != client.name)
            fault(at, "no credential: give token_sha256, cert_sha256 or cert_subject");
        if (c.contains("kinds")) {
            if (!c["kinds"].is_array())
                fault(at + ".kinds", "expected a list of kinds");
            else
                for (const json &k : c["kinds"]) {
                    talven_core::Kind kind;
                    if (!k.is_string() || !talven_core::parse_kind(k.get<std::string>(), kind))
                        fault(at + ".kinds", "expected kinds among " + talven_core::kKindList);
                    else if (kind == talven_core::Kind::SetDefaultKey)
                        fault(at + ".kinds", "setdefaultkey is not served");
                    else
                        client.kinds.insert(k.get<std::string>());
                }
        }
        if (c.contains("inspect")) {
            if (!c["inspect"].is_boolean())
                fault(at + ".inspect", "expected true or false");
            else
                client.inspect = c["inspect"].get<bool>();
        }
        for (const char *name : {"rate", "burst"}) {
            if (!c.contains(name))
                continue;
            // The number test comes first because `get<double>` throws on a string. Zero is
            // refused, 0.5 and 1000000 are taken.
            if (!c[name].is_number() || c[name].get<double>() <= 0 || c[name].get<double>() > 1e6)
                fault(at + "." + name, "expected a number above 0 and at most 1000000");
            else
                (std::string(name) == "rate" ? client.rate : client.burst) = c[name].get<double>();
        }
        // Runs after the loop because it needs the final rate. The burst is twice the rate but at
        // least 1: a rate of 5 gives 10, and a rate of 0.2 gives 1, not 0.4.
        if (!c.contains("burst"))
            client.burst = std::max(1.0, client.rate * 2);
        config.clients.push_back(std::move(client));
    }
    // Has to follow the client loop, which fills `names`; where the key stands in the file makes
    // no difference.
    if (doc.contains("unix_client")) {
        if (!doc["unix_client"].is_string() || !names.contains(doc["unix_client"].get<std::string>()))
            fault("unix_client", "expected the name of a client above");
        else
            config.unix_client = doc["unix_client"].get<std::string>();
    }
    if (doc.contains("limits")) {
        const json &l = doc["limits"];
        if (!l.is_object()) {
            fault("limits", "expected an object");
        } else {
            for (const auto &[k, v] : l.items()) {
                // Points at the limit to set, or is null for an unknown key, so the three settings
                // share one range check and one assignment.
                uint64_t *target = k == "body_bytes"    ? &config.limits.body_bytes
                                   : k == "batch_bytes" ? &config.limits.batch_bytes
                                   : k == "spool_bytes" ? &config.limits.spool_bytes
                                                        : nullptr;
                // A code request's body is held in memory; a batch's is not.
                const uint64_t most = k == "body_bytes" ? uint64_t{1} << 32 : uint64_t{1} << 40;
                // The unsigned test shuts out negative numbers and fractions before
                // `get<uint64_t>` could convert them. The range includes both ends: `body_bytes`
                // runs from 1024 to 4294967296, the other two up to 1099511627776. A refused value
                // leaves the limit as it was.
                if (target == nullptr)
                    fault("limits." + k, "unknown setting (expected body_bytes, batch_bytes or spool_bytes)");
                else if (!v.is_number_unsigned() || v.get<uint64_t>() < 1024 || v.get<uint64_t>() > most)
                    fault("limits." + k, "expected a number of bytes from 1024 to " + std::to_string(most));
                else
                    *target = v.get<uint64_t>();
            }
        }
    }
    return config;
}

} // namespace talven_service
