// Runs a piece of a test on a thread with a chosen stack size, so that recursion deeper than that stack
// crashes the test instead of passing on the main thread's larger stack.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace tavrel::test_support {

inline void on_small_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace tavrel::test_support
