// 4×4 matrices (16 floats, row after row, row vectors, translation in the
// fourth row, left-handed), vectors of three floats and quaternions x, y, z, w.
#pragma once

#include "device/d3d9.h"

float* mat_identity(float* m);
float* mat_translate(float* m, float x, float y, float z);
float* mat_scale(float* m, float sx, float sy, float sz);
float* mat_rotate_z(float* m, float a);
float* mat_rotate_euler(float* m, float a, float b, float c);
float* mat_rotate_quat(float* m, float x, float y, float z, float w);
float* mat_perspective(float* m, float fov_degrees, float aspect, float zn, float zf);
float* mat_tex_translate(float* m, float du, float dv);
float* mat_tex_scale(float* m, float su, float sv);

float* mat_get_row(float* out, const float* m, int r);
void mat_set_row(float* m, int r, float x, float y, float z);
float* vec_transform_dir(float* out, const float* m, float x, float y, float z);
// out = b · a (b applied first to row vectors); out may alias a or b.
void mat_multiply(float* out, const float* a, const float* b);

// Placement matrix S · R · T of a position, a rotation quaternion and a scale.
float* mat_placement(float* m, const float* position, const float* rotation, const float* scale);

inline const D3DMATRIX* as_d3d(const float* m) { return reinterpret_cast<const D3DMATRIX*>(m); }
inline D3DMATRIX* as_d3d(float* m) { return reinterpret_cast<D3DMATRIX*>(m); }
