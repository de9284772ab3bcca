// Seeding and attraction of particle clouds.
#include <cmath>

#include "effects/particles/particles.h"
#include "math/random.h"

void cloud_seed(Particle* particles, int count, float centre_x, float centre_y, float centre_z, float spread,
                RandomSequence& random)
{
    const auto scale = static_cast<float>(1.0 / 32767.0);
    for (int n = 0; n < count; ++n) {
        // Three draws per particle, in this order, whatever the spread.
        int r1 = random_next(random);
        int r2 = random_next(random);
        int r3 = random_next(random);
        Particle& p = particles[n];
        p.size = 15.0f;
        p.alpha = 1.0f;
        p.x = centre_x + static_cast<float>(r1 % 32767 - 16383) * spread * scale;
        p.y = centre_y + static_cast<float>(r2 % 32767 - 16383) * spread * scale;
        p.z = centre_z + static_cast<float>(r3 % 32767 - 16383) * spread * scale;
    }
}

void cloud_attract(Particle* particles, int count, float step)
{
    const float k0 = step * 500.0f;
    for (int n = 0; n < count; ++n) {
        Particle& p = particles[n];
        float dx = ATTRACTOR_X - p.x;
        float dy = ATTRACTOR_Y - p.y;
        float dz = ATTRACTOR_Z - p.z;
        float dist = std::sqrt(dz * dz + dy * dy + dx * dx);
        if (!(dist > 1.0f)) {
            // On (or within reach of) the attractor: gone for good.
            p.size = 0.0f;
            p.alpha = 0.0f;
            continue;
        }
        float k = k0 / (dist * 0.1f);
        p.x += dx / dist * k;
        p.y += dy / dist * k;
        p.z += dz / dist * k;
        if (p.z > ATTRACTOR_Z) {
            // Overshot: land on the attractor, which is no distance away.
            p.x = ATTRACTOR_X;
            p.y = ATTRACTOR_Y;
            p.z = ATTRACTOR_Z;
            dist = 0.0f;
        }
        p.alpha = (dist - 1.0f) * 0.005f;
    }
}
