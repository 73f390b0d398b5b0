#pragma once
// Objects lent out as shared pointers that come back for reuse once their
// last holder lets go, from whichever thread that is: the buffers of a chunk
// pipeline keep their pages from job to job instead of costing fresh ones.

#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::base {

template <typename T>
class Recycler {
public:
    // A returned object as it was left, or a new one.
    std::shared_ptr<T> take() {
        std::unique_ptr<T> object;
        {
            std::lock_guard lock(shelf_->mutex);
            if (!shelf_->free.empty()) {
                object = std::move(shelf_->free.back());
                shelf_->free.pop_back();
            }
        }
        if (!object) object = std::make_unique<T>();
        // The shelf outlives the recycler while objects are out.
        return std::shared_ptr<T>(object.release(), [shelf = shelf_](T* returned) {
            std::lock_guard lock(shelf->mutex);
            shelf->free.emplace_back(returned);
        });
    }

private:
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<T>> free;
    };
    std::shared_ptr<Shelf> shelf_ = std::make_shared<Shelf>();
};

}  // namespace quorvel::base
