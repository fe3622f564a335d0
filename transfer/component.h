#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorvek {

// A named object owned by another: the owner destroys what it owns when it is destroyed,
// so an owned component is created with new and never deleted by anyone else.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const noexcept { return FOwner; }
    const std::string& Name() const noexcept { return FName; }
    void SetName(std::string AName) { FName = std::move(AName); }

private:
    TComponent* FOwner;
    std::string FName;
    std::vector<TComponent*> FComponents;
};

}  // namespace zorvek
