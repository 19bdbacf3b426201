// Filled by the session contract.
