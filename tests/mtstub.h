// The stub machine-translation service of the tests (bench/mt_stub.py):
// HTTPS on 127.0.0.1 with a throw-away CA made by openssl, trusted through
// CURL_CA_BUNDLE. The stub appends each request's line, whether it carried
// the key, and its body to requests.log in the folder (never the key).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/procrun.h"
#include "tests/testutil.h"

// Runs a program to its end, its output dropped; its exit status.
inline int mtRunQuiet(const std::vector<std::string>& args) {
    ProcChild c = procStart(args, true);
    if (c.pid <= 0) return -1;
    char buf[4096];
    while (read(c.out, buf, sizeof buf) > 0) {}
    while (read(c.err, buf, sizeof buf) > 0) {}
    close(c.out);
    close(c.err);
    return procWait(c.pid);
}

// Makes in `dir` (ending in "/") the CA ca.pem, the server certificate
// srv.pem (key srv.key) it signs for 127.0.0.1, a self-signed rogue.pem
// (rogue.key) for the same address, and key.txt holding `key`. True when
// openssl made them all.
inline bool mtMakeCertificates(const std::string& d, const std::string& key) {
    writeTextFile(d + "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    writeTextFile(d + "key.txt", key + "\n");
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    auto req = [&](std::vector<std::string> a) {
        std::vector<std::string> args = {"openssl", "req"};
        args.insert(args.end(), ec.begin(), ec.end());
        args.insert(args.end(), a.begin(), a.end());
        return mtRunQuiet(args);
    };
    return req({"-x509", "-days", "2", "-subj", "/CN=Test CA", "-keyout", d + "ca.key", "-out",
                d + "ca.pem"}) == 0 &&
           req({"-subj", "/CN=127.0.0.1", "-keyout", d + "srv.key", "-out", d + "srv.csr"}) == 0 &&
           mtRunQuiet({"openssl", "x509", "-req", "-days", "2", "-in", d + "srv.csr", "-CA",
                       d + "ca.pem", "-CAkey", d + "ca.key", "-CAcreateserial", "-extfile",
                       d + "ext.cnf", "-out", d + "srv.pem"}) == 0 &&
           req({"-x509", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1", "-keyout", d + "rogue.key", "-out",
                d + "rogue.pem"}) == 0;
}

// Starts the stub in `d` with the certificate `cert` ("srv" or "rogue");
// its process id and port, or a port of 0 when it did not start.
inline pid_t mtStartStub(const std::string& d, const std::string& cert, int* port) {
    const std::string stub = std::string(ZV_SOURCE_DIR) + "/bench/mt_stub.py";
    ProcChild c = procStart(
        {"python3", stub, d + cert + ".pem", d + cert + ".key", d + "requests.log", d + "key.txt"},
        false);
    *port = c.pid > 0 ? procReadPort(c) : 0;
    return c.pid;
}

inline void mtStopStub(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = 0;
}
