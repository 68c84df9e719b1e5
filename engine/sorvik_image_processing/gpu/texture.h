// The textures a frame step reads: a plain device texture (the blank reference) or one made from
// a captured resource in place (ResourceBackedTexture), behind one interface. A resource-backed
// texture keeps its resource for exactly its own life: the texture goes first, then the resource
// (for a captured surface: its use count is lowered and its reference released). Owned by one
// thread at a time.
#pragma once

#include <concepts>
#include <utility>

#include "platform/metal/diff_device.h"

namespace sorvik_image_processing::gpu {

struct TextureView {
  platform::metal::ConstImage image;
  platform::metal::Size size;
};

class TextureResource {
 public:
  virtual ~TextureResource() = default;
  virtual TextureView texture_ref() const = 0;
};

class PlainTexture final : public TextureResource {
 public:
  explicit PlainTexture(platform::metal::Texture texture) : texture_(std::move(texture)) {}
  TextureView texture_ref() const override { return {texture_.image(), texture_.size()}; }
  const platform::metal::Texture& texture() const { return texture_; }

 private:
  platform::metal::Texture texture_;
};

// A resource the device reads in place: it describes a texture of itself for a format and usage,
// and makes that texture (which reads the resource's pixels without a copy).
template <typename R, typename Format, typename Usage>
concept IntoHalTexture = requires(const R& resource, Format format, Usage usage) {
  { resource.into_texture(resource.descriptor(format, usage)).image() } -> std::same_as<platform::metal::ConstImage>;
  { resource.into_texture(resource.descriptor(format, usage)).size() } -> std::same_as<platform::metal::Size>;
};

template <typename Resource, typename HalTexture>
class ResourceBackedTexture final : public TextureResource {
 public:
  ResourceBackedTexture(Resource resource, HalTexture texture)
      : resource_(std::move(resource)), texture_(std::move(texture)) {}
  TextureView texture_ref() const override { return {texture_.image(), texture_.size()}; }
  const Resource& resource() const { return resource_; }

 private:
  Resource resource_;   // released second
  HalTexture texture_;  // released first
};

}  // namespace sorvik_image_processing::gpu
