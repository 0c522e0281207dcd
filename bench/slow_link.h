// A shop's slow network between a counter and its server, for the server benchmark: a TCP
// forwarder on 127.0.0.1 that holds every chunk for a fixed while in each direction (this
// kernel has no netem), and counts the round trips that cross it.
//
// A round trip is counted each time the counter sends after the server's last answer reached
// it: the counter can only have waited for that answer. A pipeline of statements sent in one
// go, or a COPY's stream, is one round trip however many chunks it takes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class SlowLink {
 public:
  // Forwards 127.0.0.1:port() to 127.0.0.1:target, each chunk held `oneWay` in each direction.
  SlowLink(int target, std::chrono::microseconds oneWay) : target_(target), delay_(oneWay) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0) {
      throw std::runtime_error("slow link: cannot listen");
    }
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~SlowLink() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& p : pipes_) p->end();
    for (auto& t : threads_) t.join();
  }

  int port() const { return port_; }
  // Round trips so far over every connection.
  int64_t trips() const { return trips_.load(); }

 private:
  struct Chunk {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };

  // One direction of one connection: a reader that stamps each chunk, a writer that hands it on
  // once its time has come.
  struct Pipe {
    int from, to;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Chunk> chunks;
    bool closed = false;
    void end() {
      shutdown(from, SHUT_RDWR);
      shutdown(to, SHUT_RDWR);
    }
  };

  // Both directions of a connection share whether the last thing to happen on it was an
  // answer reaching the counter.
  struct Line {
    std::atomic<bool> answered{true};
  };

  void acceptLoop() {
    while (!stop_) {
      const int client = accept(listen_, nullptr, nullptr);
      if (client < 0) return;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        close(server);
        continue;
      }
      const int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto line = std::make_shared<Line>();
      auto up = std::make_shared<Pipe>();
      up->from = client;
      up->to = server;
      auto down = std::make_shared<Pipe>();
      down->from = server;
      down->to = client;
      std::lock_guard lock(mu_);
      pipes_.push_back(up);
      pipes_.push_back(down);
      for (auto& [pipe, upward] : {std::pair{up, true}, std::pair{down, false}}) {
        threads_.emplace_back([this, pipe, line, upward] { read(*pipe, *line, upward); });
        threads_.emplace_back([this, pipe, line, upward] { write(*pipe, *line, upward); });
      }
    }
  }

  void read(Pipe& p, Line& line, bool upward) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(p.from, buf, sizeof buf);
      if (n > 0 && upward && line.answered.exchange(false)) ++trips_;
      std::lock_guard lock(p.mu);
      if (n <= 0) {
        p.closed = true;
        p.cv.notify_all();
        return;
      }
      p.chunks.push_back(
          {std::chrono::steady_clock::now() + delay_, std::string(buf, static_cast<size_t>(n))});
      p.cv.notify_all();
    }
  }

  void write(Pipe& p, Line& line, bool upward) {
    for (;;) {
      Chunk c;
      {
        std::unique_lock lock(p.mu);
        p.cv.wait(lock, [&] { return !p.chunks.empty() || p.closed; });
        if (p.chunks.empty()) break;
        c = std::move(p.chunks.front());
        p.chunks.pop_front();
      }
      std::this_thread::sleep_until(c.due);
      size_t done = 0;
      while (done < c.bytes.size()) {
        const ssize_t n = ::write(p.to, c.bytes.data() + done, c.bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (!upward) line.answered = true;
    }
    shutdown(p.to, SHUT_WR);
  }

  int target_;
  std::chrono::microseconds delay_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> trips_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Pipe>> pipes_;
  std::vector<std::thread> threads_;
};

}  // namespace bench
