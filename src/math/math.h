// 4×4 matrices (16 floats, row after row, row vectors, translation in the
// fourth row, left-handed), vectors of three floats and quaternions x, y, z, w.
// The one home of matrix code: the device, the scenes, the picture layer and
// the helper kit's matrix functions all use these. Nothing here depends on
// anything else of the program.
#pragma once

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
// General 4×4 inverse (Gauss-Jordan with partial pivoting, in double
// precision); the determinant is written when asked for. Returns null, and a
// determinant of 0, when the matrix cannot be inverted; out may alias m.
float* mat_inverse(float* out, const float* m, float* determinant);
// Left-handed off-centre orthographic projection of the box l..r, b..t, zn..zf.
float* mat_ortho_off_center(float* m, float l, float r, float b, float t, float zn, float zf);

// Placement matrix S · R · T of a position, a rotation quaternion and a scale.
float* mat_placement(float* m, const float* position, const float* rotation, const float* scale);
