// A fake query helper: listens on a Unix socket path, takes one hand-over
// of a job query on a thread of its own, records what it got, answers the
// handed-over client with one integer element (7) and an end of record,
// and reads the end-of-transactions command that follows.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/CmdParms.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

class FakeQueryHelper {
public:
    static constexpr int ANSWER = 7;

    explicit FakeQueryHelper(const std::string &path) {
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        unlink(path.c_str());
        listening = bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                    listen(listener, 1) == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~FakeQueryHelper() {
        shutdown(listener, SHUT_RDWR);
        if (server.joinable()) server.join();
        close(listener);
    }

    bool listening = false;
    // Filled by the time done is true.
    std::atomic<bool> done{false};
    std::vector<int> header;  // the seven values, then the code
    int flag = -1;
    std::string requester, machine;
    std::vector<unsigned char> data;  // the bytes that came with the descriptor
    bool got_descriptor = false;
    bool descriptor_blocking = false;
    int end_code = -1;  // the code of the transaction after the hand-over

private:
    void serve() {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            done = true;
            return;
        }
        ZvStream s(new FileDesc(fd));
        s.decode();
        int v = 0;
        for (int i = 0; i < 8 && s.route(v) > 0; i++) header.push_back(v);
        QueryParms p(CmdParms::CMD_FROM_USER);
        Element *e = &p;
        string name;
        if (header.size() == 8 && Element::route_decode(s, e) && s.route(name) > 0 &&
            s.skiprecord()) {
            flag = p.flag;
            requester = p.name.c_str();
            machine = name.c_str();
            s.encode();
            int ack = 0;
            if (s.route(ack) > 0 && s.endofrecord(TRUE)) receive(fd);
        }
        s.decode();
        int version = 0, word = -1;
        if (s.route(version) > 0 && s.route(word) > 0 && s.skiprecord()) end_code = word & 0xffffff;
        done = true;
    }
    void receive(int fd) {
        unsigned char bytes[8];
        struct iovec iov {};
        iov.iov_base = bytes;
        iov.iov_len = sizeof bytes;
        union {
            char buf[CMSG_SPACE(sizeof(int))];
            struct cmsghdr align;
        } control;
        struct msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control.buf;
        m.msg_controllen = sizeof control.buf;
        ssize_t n = recvmsg(fd, &m, 0);
        if (n <= 0) return;
        data.assign(bytes, bytes + n);
        struct cmsghdr *c = CMSG_FIRSTHDR(&m);
        if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return;
        int client;
        std::memcpy(&client, CMSG_DATA(c), sizeof client);
        got_descriptor = true;
        descriptor_blocking = (fcntl(client, F_GETFL) & O_NONBLOCK) == 0;
        ZvStream answer(new FileDesc(client));
        answer.encode();
        Element *end = Element::allocate_int(ANSWER);
        Element::route(answer, end);
        end->deallocate();
        answer.endofrecord(TRUE);
    }

    int listener = -1;
    std::thread server;
};
