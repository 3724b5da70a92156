// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The service started: its listeners (TCP with TLS, a Unix socket), the key,
// the audit store, the workers and the event loops, and how it stops.
#include "internal.h"

namespace talven_service {

using namespace internal;

namespace {

// ---- listeners -----------------------------------------------------------------

bool is_loopback(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr);
    return false;
}

sockaddr_storage parse_listen(const std::string &text)
{
    sockaddr_storage a{};
    // The last colon splits host from port, because an IPv6 address has colons of its own:
    // "[::1]:8443" gives "[::1]" and "8443". Without brackets, "::1:8443" gives the host "::1",
    // which goes to the IPv4 branch and is refused there.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw UsageError{"--listen: expected ADDRESS:PORT (127.0.0.1:8443, [::1]:8443), got " + shown(text)};
    std::string host = text.substr(0, colon);
    uint64_t port = 0;
    // Port 0 is accepted: the system then picks a free port, and serve() reads the real one back
    // from the running daemon.
    if (!parse_number(text.substr(colon + 1), 65535, port))
        throw UsageError{"--listen: expected a port from 0 to 65535 after the colon, got " + shown(text)};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6.sin6_addr) != 1)
            throw UsageError{"--listen: not an IPv6 address: " + shown(host)};
    } else {
        auto &a4 = reinterpret_cast<sockaddr_in &>(a);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<uint16_t>(port));
        // inet_pton takes numeric addresses only, so a name such as "localhost" is refused, and so
        // is the empty host of ":8443".
        if (inet_pton(AF_INET, host.c_str(), &a4.sin_addr) != 1)
            throw UsageError{"--listen: not an IPv4 address: " + shown(host)};
    }
    return a;
}

// A Unix socket that only its owner and `group` may connect to.
int unix_listener(const std::string &path, const std::string &group)
{
    sockaddr_un a{};
    // A path exactly as long as sun_path is refused too, which keeps one byte of the zeroed
    // structure as the terminator.
    if (path.size() >= sizeof a.sun_path)
        throw UsageError{"--unix: the path is too long for a socket"};
    struct stat st{};
    // lstat looks at the path itself, so a symbolic link counts as "not a socket" even when it
    // points to one. A socket left at the path is removed, since bind fails on a name that exists.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            throw UsageError{"--unix: " + shown(path) + " exists and is not a socket"};
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Failure{"--unix: cannot make a socket"};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    // The mask makes bind create the socket with mode 0600, so there is no moment when others
    // could open it. The umask belongs to the whole process, hence it is put back straight after
    // bind.
    const mode_t old = umask(0177);
    const int bound = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    if (bound != 0) {
        close(fd);
        throw Failure{"--unix: cannot bind " + shown(path) + ": " + std::strerror(errno)};
    }
    if (!group.empty()) {
        const struct group *g = getgrnam(group.c_str());
        // The group changes before the mode opens to 0660; the other way round, the socket's first
        // group would have access for a moment. The uid of -1 leaves the owner as it is. With no
        // group given, the mode stays 0600.
        if (g == nullptr || chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0 ||
            chmod(path.c_str(), 0660) != 0) {
            close(fd);
            throw UsageError{"--unix-group: cannot give the socket to group " + shown(group)};
        }
    }
    // Connections are refused until listen is called, so no client gets in before the owner, group
    // and mode are final.
    if (listen(fd, 128) != 0) {
        close(fd);
        throw Failure{"--unix: cannot listen"};
    }
    return fd;
}

} // namespace

// The order is: block signals, check the options, open the key, the audit store and the spool, and
// only then start the daemons, so a fault in an earlier step ends the start before any request is
// taken. After that this thread only waits for signals.
int serve(const Options &o)
{
    // Declared first and so destroyed last: the listeners point into the service, and they and the
    // worker pool go before it.
    auto service = std::make_unique<Service>();
    Service &s = *service;
    s.options = o;
    // Signals are taken by this thread alone (sigwait below): blocked before
    // any other thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection that the peer has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Faults are collected rather than thrown one by one, so a single run reports everything wrong
    // with the options and the configuration.
    std::vector<std::string> faults;
    auto config = std::make_shared<ClientsConfig>(load_config(o.config, faults));
    if (o.listen.empty() && o.unix_path.empty())
        faults.push_back("--listen or --unix: give at least one place to listen");
    // The two negations are equal when both options are empty or both are given; either case is a
    // fault.
    if (!o.key_file.empty() == !o.key_uri.empty())
        faults.push_back("--key-file FILE or --key pkcs11:...: give exactly one of them");
    if (!o.new_key_into.empty() && o.key_uri.empty())
        faults.push_back("--new-key-into: only with a context key in a token (--key pkcs11:...)");
    if (!config->unix_client.empty() && o.unix_group.empty())
        faults.push_back(o.config + ": unix_client: needs --unix-group (the one group that may use the socket)");
    // One of the two files is enough to count as TLS, so half a pair is reported as incomplete
    // further down and not as TCP without TLS.
    const bool tls = !o.tls_cert.empty() || !o.tls_key.empty();
    sockaddr_storage address{};
    if (!o.listen.empty()) {
        try {
            address = parse_listen(o.listen);
            // Without TLS, a TCP address passes only when --insecure-local is set and the address
            // is loopback; the flag alone does not open other addresses.
            if (!tls && !(o.insecure_local && is_loopback(address)))
                faults.push_back(o.insecure_local ? "--insecure-local: only on a loopback address (127.0.0.1, [::1])"
                                                  : "--listen: TCP needs TLS (--tls-cert and --tls-key), or "
                                                    "--insecure-local on a loopback address");
        } catch (const UsageError &e) {
            faults.push_back(e.message);
        }
    }
    if (tls && (o.tls_cert.empty() || o.tls_key.empty()))
        faults.push_back("--tls-cert and --tls-key: give both");
    if (!o.tls_client_ca.empty() && !tls)
        faults.push_back("--tls-client-ca: only with --tls-cert and --tls-key");
    if (!faults.empty()) {
        std::string all;
        for (size_t i = 0; i < faults.size(); ++i)
            all += (i == 0 ? "" : "\n") + faults[i];
        throw UsageError{all, false};
    }
    s.set_clients(config);

    // The key: a file read once into memory, or a token with a session per
    // sealer.
    if (!o.key_file.empty()) {
        const Key key = read_key_file(o.key_file, "--key-file");
        s.key_fingerprint = key_fingerprint(key.data());
        // The sealers hold the key (in their contexts) as long as the pool.
        s.sealers.start(std::max<size_t>(o.sessions, 1),
                        [shared = std::make_shared<const Key>(key)] { return file_sealer(*shared); });
        s.decrypter = [shared = std::make_shared<const Key>(key)] { return key_decrypter(*shared); };
    } else {
        s.token = true;
        TokenOptions t;
        t.module = o.pkcs11_module;
        s.sealers.start(std::max<size_t>(o.sessions, 1),
                        [uri = o.key_uri, t] { return token_sealer(uri, "--key", t); });
        // With a token, batches get sealers of their own that differ only in chunk size. Their
        // pool is half the other one's size but at least one: 4 sessions give 2, and 1 gives 1.
        TokenOptions chunked = t;
        chunked.chunk = kBatchChunk;
        s.batch_sealers.start(std::max<size_t>(o.sessions / 2, 1),
                              [uri = o.key_uri, chunked] { return token_sealer(uri, "--key", chunked); });
        s.decrypter = [uri = o.key_uri, t] { return token_decrypter(uri, "--key", t); };
        // A PKCS #11 URI can carry PIN attributes in its query, so the text from the first '?' on
        // is cut off. Without a '?', find returns npos and the whole URI is kept.
        s.key_fingerprint = o.key_uri.substr(0, o.key_uri.find('?'));
    }

    std::string instance = o.instance;
    if (instance.empty()) {
        // The process id keeps two processes on one host apart, but it also means that the default
        // name can change at each restart.
        instance = platform::host_name() + ":" + std::to_string(getpid());
    }
    s.audit = talven_audit::open(o.audit, instance);

    // Batches keep their answers in unnamed files in the temporary directory
    // (the unit's private one): checked now, not at the first batch.
    const char *tmpdir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    s.spool_dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    try {
        // The constructor does the whole check by creating and keying a spool; the object is
        // dropped at once.
        Spool check(s.spool_dir);
    } catch (const Failure &e) {
        throw Failure{"TMPDIR: " + e.message};
    }

    // TLS material stays in memory for the daemon's life.
    std::string cert, ca;
    SecretString tls_key(tls ? read_all(o.tls_key, "--tls-key", 1 << 20) : std::string());
    if (tls) {
        cert = read_all(o.tls_cert, "--tls-cert", 1 << 20);
        if (!o.tls_client_ca.empty())
            ca = read_all(o.tls_client_ca, "--tls-client-ca", 1 << 20);
    }

    Workers pool;
    pool.start(std::max(1u, o.threads));
    // Set before the first daemon starts, because requests can arrive as soon as one is running.
    workers = &pool;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<MHD_Daemon *> daemons;
    // Starts one daemon. A descriptor of 0 or more is a socket that is already listening; with -1
    // the daemon binds `address` itself. Each call makes a separate daemon, so the loop count and
    // the connection limit apply to TCP and the Unix socket separately.
    auto start = [&](bool unix_socket, int fd) {
        auto l = std::make_unique<Listener>(Listener{&s, unix_socket, !unix_socket && tls});
        // MHD_USE_ITC gives the event loops a wake-up channel, which resuming a connection from
        // another thread and quiescing the daemon at the stop both rely on.
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME |
                         MHD_USE_ERROR_LOG;
        if (l->tls)
            flags |= MHD_USE_TLS;
        // The number of loops is half the threads, held between 2 and 8: 8 threads give 4 loops, 1
        // gives 2, and 64 give 8.
        std::vector<MHD_OptionItem> opts = {
            // Event loops: a code request waits on a worker, but a batch's
            // answer is made in its loop, which it holds while it runs.
            {MHD_OPTION_THREAD_POOL_SIZE, std::clamp(o.threads / 2, 2u, 8u), nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, o.connection_limit, nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(o.connection_memory), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, o.connection_timeout, nullptr},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&completed), l.get()},
        };
        // Peers on a Unix socket have no IP address to count by.
        if (!unix_socket)
            opts.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, o.per_ip_limit, nullptr});
        if (fd >= 0)
            opts.push_back({MHD_OPTION_LISTEN_SOCKET, fd, nullptr});
        else
            opts.push_back({MHD_OPTION_SOCK_ADDR, 0, &address});
        if (l->tls) {
            // These options carry bare pointers into the strings, which is why the strings live in
            // serve() and not in this lambda.
            opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(cert.c_str())});
            opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(tls_key.str().c_str())});
            if (!ca.empty())
                opts.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char *>(ca.c_str())});
        }
        // The array has no length of its own: the daemon reads it up to this entry. The
        // MHD_OPTION_END in the call below ends the argument list instead.
        opts.push_back({MHD_OPTION_END, 0, nullptr});
        MHD_Daemon *d = MHD_start_daemon(flags, 0, nullptr, nullptr, &handle, l.get(), MHD_OPTION_ARRAY,
                                         opts.data(), MHD_OPTION_END);
        if (d == nullptr)
            throw Failure{unix_socket ? "--unix: the server did not start"
                                      : "--listen: the server did not start on " + shown(o.listen) +
                                            " (in use, or the TLS files are not a certificate and its key)"};
        daemons.push_back(d);
        // Moving the unique_ptr leaves the Listener where it is, so the pointer given to the
        // daemon's callbacks stays valid.
        listeners.push_back(std::move(l));
        return d;
    };
    if (!o.listen.empty()) {
        MHD_Daemon *d = start(false, -1);
        const MHD_DaemonInfo *info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
        const unsigned port = info != nullptr ? info->port : 0;
        log_line({{"level", "info"}, {"event", "listening"}, {"port", port}, {"tls", tls}, {"instance", instance}});
        // Written only once the daemon is listening, so whoever reads the port from the file can
        // connect to it.
        if (!o.port_file.empty()) {
            OutputFile out(o.port_file, "--port-file");
            out.sink().write(std::to_string(port) + "\n");
            out.commit();
        }
    }
    if (!o.unix_path.empty()) {
        start(true, unix_listener(o.unix_path, o.unix_group));
        log_line({{"level", "info"}, {"event", "listening"}, {"unix", o.unix_path}, {"instance", instance}});
    }

    for (;;) {
        int sig = 0;
        // sigwait needs the signals blocked, as done at the top; if it fails, the loop simply
        // waits again.
        if (sigwait(&signals, &sig) != 0)
            continue;
        if (sig == SIGHUP) {
            std::vector<std::string> reload_faults;
            // The file is read into a new object and replaces the running configuration only when
            // it has no fault; otherwise the old one stays in force and each fault is logged. The
            // command line's options do not change on a reload.
            auto fresh = std::make_shared<ClientsConfig>(load_config(o.config, reload_faults));
            if (reload_faults.empty() && !fresh->unix_client.empty() && o.unix_group.empty())
                reload_faults.push_back(o.config + ": unix_client: needs --unix-group");
            if (reload_faults.empty()) {
                s.set_clients(fresh);
                log_line({{"level", "info"}, {"event", "reloaded"}, {"clients", fresh->clients.size()}});
            } else {
                for (const std::string &f : reload_faults)
                    log_line({{"level", "error"}, {"event", "reload_refused"}, {"fault", f}});
            }
            continue;
        }
        break;
    }
    // Stop accepting, let what is in flight finish, then stop.
    log_line({{"level", "info"}, {"event", "stopping"}, {"in_flight", s.in_flight.load()}});
    for (MHD_Daemon *d : daemons) {
        // Quiescing stops new connections while open ones go on, and hands the listening socket
        // back to the caller, who has to close it.
        const MHD_socket fd = MHD_quiesce_daemon(d);
        if (fd != MHD_INVALID_SOCKET)
            close(fd);
    }
    // The count of running requests is polled every 10 ms for at most 30 seconds; after that the
    // daemons are stopped even if some are unfinished.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (s.in_flight.load() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stopping a daemon ends its threads, so this has to come before the pool, the listeners and
    // the service are destroyed on return.
    for (MHD_Daemon *d : daemons)
        MHD_stop_daemon(d);
    if (!o.unix_path.empty())
        unlink(o.unix_path.c_str());
    log_line({{"level", "info"}, {"event", "stopped"}});
    return kExitOk;
}

} // namespace talven_service
