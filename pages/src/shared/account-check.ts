// A page that finds the sign-in gone (a service call failed and the profile call then answered
// signed out) writes this local storage key; the "storage" event reaches the other pages of the
// origin, which then load the account again.
export const ACCOUNT_CHECK_STORAGE_KEY = 'kittora-account-check';
