#pragma once
// Posing and skinning the mascot model: which triangles lie on open surfaces,
// the parent-first node order, the rest pose, blending of animation clips into
// a pose, and linear-blend skinning of every vertex.

#include "MascotModel.h"

#include <array>
#include <vector>

// One transform per model node, in node index order.
using Pose = std::vector<NodeTransform>;

// One skinned position per model vertex, in vertex order.
using SkinnedPositions = std::vector<std::array<float, 3>>;

// Sets model.openTriangles: one flag per whole triangle, true when the triangle
// belongs to a surface that is not closed after welding equal positions.
void markOpenSurfaces(MascotModel& model);

// Appends node n and its descendants to model.nodeOrder, parents first.
void appendNodeSubtree(int n, MascotModel& model);

Pose restPose(const MascotModel& model);

// Blends clip c (0 Idle, 1 Listen, 2 Wave) at the given clip-relative time into
// the pose with the given weight. Does nothing for an invalid clip, a weight not
// above 0 or a pose of the wrong length.
void sampleClip(const MascotModel& model, int clip, float time, float weight, Pose& pose);

// Packs the vertices' positions and influences for skinVertices. The model
// reader prepares the models it reads; whoever changes vertices afterwards
// prepares them again. An unprepared model (no packed vertices, or not as many
// as it has vertices) is skinned from its vertices, with the same results.
void prepareSkinning(MascotModel& model);

// Fills the model's node and joint matrices for the pose and writes one skinned
// position per vertex into out.
void skinVertices(MascotModel& model, const Pose& pose, SkinnedPositions& out);
