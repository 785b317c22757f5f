"""Building blocks of the two-peer run: namespaces, services, peers, clients."""
