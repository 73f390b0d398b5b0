#pragma once
// Objects lent out as shared pointers that come back for reuse once their
// last holder lets go, from whichever thread that is: the buffers of a chunk
// pipeline keep their pages from job to job instead of costing fresh ones.
// A limit on the objects that exist at all, lent out or back on the shelf,
// bounds the pipeline's memory whoever holds them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace quorvel::base {

template <typename T>
class Recycler {
public:
    // on_return, if given, is called (from whichever thread lets go) each
    // time an object comes back; it may outlive the recycler. make makes each
    // new object (T's default constructor, unless given).
    explicit Recycler(std::size_t limit = SIZE_MAX, std::function<void()> on_return = {},
                      std::function<std::unique_ptr<T>()> make = default_make())
        : limit_(limit < 1 ? 1 : limit), make_(std::move(make)) {
        shelf_->on_return = std::move(on_return);
    }

    std::size_t limit() const { return limit_; }

    // A returned object as it was left, or a new one while fewer than the
    // limit exist; nothing when every object is lent out.
    std::shared_ptr<T> try_take() {
        std::unique_ptr<T> object;
        {
            std::lock_guard lock(shelf_->mutex);
            if (!shelf_->free.empty()) {
                object = std::move(shelf_->free.back());
                shelf_->free.pop_back();
            } else if (made_ >= limit_) {
                return nullptr;
            } else {
                ++made_;
            }
        }
        if (!object) object = make();
        return lend(std::move(object));
    }

    // A returned object, or a new one beyond the limit: for the rare wait
    // that the objects already out cannot serve.
    std::shared_ptr<T> take_beyond_limit() {
        if (auto object = try_take()) return object;
        {
            std::lock_guard lock(shelf_->mutex);
            ++made_;
        }
        return lend(make());
    }

private:
    static std::function<std::unique_ptr<T>()> default_make() {
        if constexpr (std::is_default_constructible_v<T>) {
            return [] { return std::make_unique<T>(); };
        } else {
            return {};
        }
    }
    std::unique_ptr<T> make() const { return make_(); }

    std::shared_ptr<T> lend(std::unique_ptr<T> object) {
        // The shelf outlives the recycler while objects are out.
        return std::shared_ptr<T>(object.release(), [shelf = shelf_](T* returned) {
            {
                std::lock_guard lock(shelf->mutex);
                shelf->free.emplace_back(returned);
            }
            if (shelf->on_return) shelf->on_return();
        });
    }

    struct Shelf {
        std::mutex mutex;
        std::function<void()> on_return;
        std::vector<std::unique_ptr<T>> free;
    };
    std::shared_ptr<Shelf> shelf_ = std::make_shared<Shelf>();
    const std::size_t limit_;
    const std::function<std::unique_ptr<T>()> make_;
    std::size_t made_ = 0;  // under the shelf's lock
};

}  // namespace quorvel::base
